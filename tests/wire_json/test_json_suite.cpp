// The reader against the JSONTestSuite parsing files: every file that must be accepted is
// accepted in every mode, and no file at all crashes, hangs or leaks (the native build runs
// this under ASan and UBSan).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "uJsonReader.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// The files are UTF-8 bytes. They are decoded as the program decodes UTF-8 (sequences of up
// to three bytes); a file that decoder refuses (four-byte sequences, invalid bytes, UTF-16
// files) is taken one byte per code unit instead, so its bytes still reach the parser.
UString FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  UString text = Utf8ToUtf16Strict(bytes);
  if (text.empty() && !bytes.empty()) text.assign(bytes.begin(), bytes.end());
  return text;
}

std::vector<fs::path> SuiteFiles() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(VELMORA_JSON_SUITE_DIR))
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

TEST(JsonSuite, AcceptedFilesParseInEveryMode) {
  int checked = 0;
  for (const fs::path& file : SuiteFiles()) {
    std::string name = file.filename().string();
    if (name.rfind("y_", 0) != 0) continue;
    UString text = FileText(file);
    for (bool strict : {false, true}) {
      for (bool partial : {false, true}) {
        TJsonError error{};
        TJsonPtr v = ParseJson(text, strict, partial, {}, &error);
        EXPECT_TRUE(v) << name << " strict=" << strict << " partial=" << partial
                       << " error=" << static_cast<int>(error);
        if (!v) continue;
        // The compact text of what was read reads back to the same text.
        UString json = v->ToJsonText();
        TJsonPtr again = ParseJson(json, false, false);
        ASSERT_TRUE(again) << name;
        EXPECT_EQ(again->ToJsonText(), json) << name;
      }
    }
    ++checked;
  }
  EXPECT_GT(checked, 90) << "the suite's y_ files were not found in " << VELMORA_JSON_SUITE_DIR;
}

TEST(JsonSuite, NoFileBreaksTheReader) {
  int checked = 0;
  for (const fs::path& file : SuiteFiles()) {
    UString text = FileText(file);
    for (bool strict : {false, true}) {
      TJsonPtr v = ParseJson(text, strict, true);
      if (!v) continue;
      // Whatever was read can be written and coerced (the sanitizers watch these too).
      EXPECT_FALSE(v->ToJsonText().empty()) << file.filename().string();
      EXPECT_EQ(v->ToText().empty(), v->Kind() == TJsonKind::String && v->AsString().empty())
          << file.filename().string();
      (void)v->ToInteger();
      (void)v->ToBoolean();
    }
    ++checked;
  }
  EXPECT_GT(checked, 300);
}
