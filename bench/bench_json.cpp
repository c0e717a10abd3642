// JSON reader and writer against nlohmann::json and RapidJSON on the same inputs: a small
// check-in answer, a 1 MB document, and the check-in request. Prints the median time of each
// and our time divided by each peer's (below 1: we are faster), all from this one run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "uJsonReader.h"
#include "uJsonWriter.h"

using namespace velmora;

namespace {

size_t gSink = 0;  // results feed this so that no work is optimised away

// Median over several samples of the time of one operation, in nanoseconds.
double Measure(int iterations, const std::function<void()>& op) {
  // An odd sample count gives a single middle value once the samples are sorted.
  constexpr int kSamples = 11;
  std::vector<double> samples;
  // This call runs outside the clock, so first-use costs such as allocations or cold caches stay
  // out of every sample.
  op();  // warm-up
  for (int s = 0; s < kSamples; ++s) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i) op();
    std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    // Each sample is the time of the whole batch divided by the batch size, which evens out clock
    // granularity for short operations.
    samples.push_back(took.count() / iterations);
  }
  std::sort(samples.begin(), samples.end());
  // After sorting, index 5 of the 11 samples has five samples on each side, so a few disturbed
  // batches do not move the result.
  return samples[kSamples / 2];
}

const std::string kAnswer =
    R"({"status":1,"info":"ok","data":{"newver":"1.0.0.6","downloadurl":"http://service.velmora.example/download/Velmora.exe",)"
    R"("tipmsg":"A new version is ready.","logo":"http://service.velmora.example/logo.png",)"
    R"("logomd5":"9e107d9d372bb6826bd81d3542a419d6","upgrade":true,"nowuse":false}})";

std::string BigDocument() {
  std::string doc = "[";
  // The size is checked only before each record, so the document ends just past 1 MiB rather than
  // exactly at it.
  for (int i = 0; doc.size() < 1024 * 1024; ++i) {
    if (i) doc += ",";
    doc += R"({"id":)" + std::to_string(i) + R"(,"name":"item )" + std::to_string(i) + R"(","price":)" +
           std::to_string(i % 1000) + "." + std::to_string(i % 100) + R"(,"ratio":0.)" +
           std::to_string(123456 + i) + R"(,"active":)" + (i % 2 ? "true" : "false") +
           R"(,"tags":["alpha","beta",null],"text":"caf\u00e9 \"quoted\" \u4e2d\u6587 )" + "\xE4\xB8\xAD" +
           R"( line\nbreak","nested":{"a":[1,2,3],"b":{"c":-)" + std::to_string(i) + "}}}";
  }
  return doc + "]";
}

void Row(const char* what, double ours, double nlohmann, double rapid) {
  std::printf("%-34s %12.0f %12.0f %12.0f   %6.2f   %6.2f\n", what, ours, nlohmann, rapid, ours / nlohmann,
              ours / rapid);
}

double OursParse(const UString& text, int iterations) {
  return Measure(iterations, [&] {
    TJsonPtr v = ParseJson(text, false, true);
    // A non-null result adds at least 1, whatever its kind, and a null result adds nothing.
    gSink += v ? static_cast<size_t>(v->Kind()) + 1 : 0;
  });
}

double OursParseUtf8(const std::string& text, int iterations) {
  return Measure(iterations, [&] {
    // The UTF-8 to UTF-16 conversion happens inside the timed operation, so this row charges it to
    // the parse.
    TJsonPtr v = ParseJson(Utf8ToUtf16Strict(text), false, true);
    gSink += v ? static_cast<size_t>(v->Kind()) + 1 : 0;
  });
}

double NlohmannParse(const std::string& text, int iterations) {
  return Measure(iterations, [&] { gSink += nlohmann::json::parse(text).size(); });
}

double RapidParse(const std::string& text, int iterations) {
  return Measure(iterations, [&] {
    // The Document is constructed inside the loop, so its allocations are timed along with the
    // parse.
    rapidjson::Document d;
    d.Parse(text.c_str(), text.size());
    gSink += d.HasParseError() ? 0 : 1;
  });
}

const char* kNames[] = {"apptype", "appos", "cpuid", "appver", "logintime"};
const char* kValues[] = {"pc", "Windows 7 6.1.7601", "BFEBFBFF000306C3", "1.0.0.5", "2026-12-12 21:00:00"};

}  // namespace

int main() {
  const std::string big = BigDocument();
  // These conversions happen once, before timing, so the UTF-16 rows time parsing alone.
  const UString answer16 = Utf8ToUtf16Strict(kAnswer), big16 = Utf8ToUtf16Strict(big);
  // Timing starts only if the inputs parse. The RapidJSON parse of the inputs is not checked here.
  if (!ParseJson(answer16, true, false) || !ParseJson(big16, true, false) ||
      nlohmann::json::parse(big).empty()) {
    std::fprintf(stderr, "bench inputs do not parse\n");
    return 1;
  }
  std::printf("inputs: check-in answer %zu bytes, document %zu bytes\n", kAnswer.size(), big.size());
  std::printf("%-34s %12s %12s %12s   %6s   %6s\n", "median ns per operation", "ours", "nlohmann",
              "rapidjson", "/nloh", "/rapid");

  // C++ leaves the evaluation order of function arguments unspecified, so the three measurements
  // in each row may run in any order.
  Row("read check-in answer (UTF-16 in)", OursParse(answer16, 20000), NlohmannParse(kAnswer, 20000),
      RapidParse(kAnswer, 20000));
  Row("read check-in answer (UTF-8 in)", OursParseUtf8(kAnswer, 20000), NlohmannParse(kAnswer, 20000),
      RapidParse(kAnswer, 20000));
  Row("read 1 MB document (UTF-16 in)", OursParse(big16, 5), NlohmannParse(big, 5), RapidParse(big, 5));
  Row("read 1 MB document (UTF-8 in)", OursParseUtf8(big, 5), NlohmannParse(big, 5), RapidParse(big, 5));

  double oursWrite = Measure(20000, [] {
    TJsonObject object(true);
    // The key conversion runs inside the timed operation, and the values are passed as plain char
    // strings.
    for (int i = 0; i < 5; ++i) object.Add(AsciiToUtf16(kNames[i]), kValues[i]);
    gSink += GenerateJsonText(&object).size();
  });
  double nlohmannWrite = Measure(20000, [] {
    // ordered_json keeps members in insertion order, so its output has the same member order as
    // the names array.
    nlohmann::ordered_json object;
    for (int i = 0; i < 5; ++i) object[kNames[i]] = kValues[i];
    gSink += object.dump().size();
  });
  double rapidWrite = Measure(20000, [] {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    for (int i = 0; i < 5; ++i) {
      writer.Key(kNames[i]);
      writer.String(kValues[i]);
    }
    writer.EndObject();
    // The copy into a std::string is timed too.
    gSink += std::string(buffer.GetString(), buffer.GetSize()).size();
  });
  Row("write check-in request", oursWrite, nlohmannWrite, rapidWrite);
  // Printing the sum makes every result observable, so none of the timed work can be dropped.
  std::printf("(checksum %zu)\n", gSink);
  return 0;
}
