// The JSON writer: a small tree of nodes built by the program and turned into compact
// UTF-8 JSON text, the exact body of the check-in request.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uText.h"

namespace velmora {

class TJsonOutput;  // the growing byte buffer of GenerateJsonText (uJsonWriter.cpp)

// Base of every node. A node is owned by whoever holds its std::unique_ptr (the program for
// the root, the containing object or array for the rest). Nodes are not thread-safe, but a
// tree may be built and written on any one thread.
class TJsonNode {
 public:
  virtual ~TJsonNode() = default;
  // The kind's name: "jsBase", "jsNumber", "jsString", ...
  virtual const char* KindName() const { return "jsBase"; }
  // Appends the node's JSON text to out; the base node writes nothing.
  virtual void WriteJson(TJsonOutput& out) const {}
};

class TJsonNumber : public TJsonNode {
 public:
  explicit TJsonNumber(long double value = 0) : FValue(value) {}
  const char* KindName() const override { return "jsNumber"; }
  void WriteJson(TJsonOutput& out) const override;
  long double FValue;
};

class TJsonString : public TJsonNode {
 public:
  explicit TJsonString(UString value = {}) : FValue(std::move(value)) {}
  const char* KindName() const override { return "jsString"; }
  void WriteJson(TJsonOutput& out) const override;
  UString FValue;
};

class TJsonBoolean : public TJsonNode {
 public:
  explicit TJsonBoolean(bool value = false) : FValue(value) {}
  const char* KindName() const override { return "jsBoolean"; }
  void WriteJson(TJsonOutput& out) const override;
  bool FValue;
};

class TJsonNull : public TJsonNode {
 public:
  const char* KindName() const override { return "jsNull"; }
  void WriteJson(TJsonOutput& out) const override;
};

// Elements in order; owns them. A null element pointer writes nothing, like a missing node.
class TJsonArray : public TJsonNode {
 public:
  const char* KindName() const override { return "jsArray"; }
  void WriteJson(TJsonOutput& out) const override;
  int32_t AddNode(std::unique_ptr<TJsonNode> value);
  std::vector<std::unique_ptr<TJsonNode>> FItems;
};

// A name and the value node it owns.
struct TJsonMember {
  UString FName;
  std::unique_ptr<TJsonNode> FValue;
};

// Members in insertion order, which is also the order of output. Names are not checked for
// duplicates: adding a name twice stores and writes two members. When created indexed the
// object also keeps a name index (name -> positions); the writer itself never consults it.
class TJsonObject : public TJsonNode {
 public:
  explicit TJsonObject(bool indexed = false) : FIndexed(indexed) {}
  const char* KindName() const override { return "jsObject"; }
  void WriteJson(TJsonOutput& out) const override;

  // Appends the member (name, value as a TJsonString). value is 8-bit text in the calling
  // thread's ANSI code page and is converted to UTF-16 here. Returns the 0-based position.
  int32_t Add(const UString& name, const AnsiString& value);
  // Appends a member with any node (taking ownership). Returns the 0-based position.
  int32_t AddNode(const UString& name, std::unique_ptr<TJsonNode> value);

  int32_t Count() const { return static_cast<int32_t>(FMembers.size()); }
  const TJsonMember& Member(int32_t position) const { return FMembers.at(static_cast<size_t>(position)); }
  bool Indexed() const { return FIndexed; }
  // Positions of the members with this name, in insertion order; empty when not indexed.
  std::vector<int32_t> IndexOf(const UString& name) const;

 private:
  bool FIndexed;
  std::vector<TJsonMember> FMembers;
  std::multimap<UString, int32_t> FIndex;
};

// The whole compact JSON text of node (UTF-8 bytes, no whitespace anywhere); a null node
// gives the empty text. Does not change or take the tree. Any thread.
std::string GenerateJsonText(const TJsonNode* node);

}  // namespace velmora
