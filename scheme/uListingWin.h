// The Windows side of the directory listing page: the template resource, the locale's
// texts and the directory search that writes the page.
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <optional>
#include <string_view>

#include "uListing.h"
#include "uByteStream.h"

namespace velmora {

// The listing template: the RCDATA resource CEFFILESCHEMEDIR of the given module (the
// program's own module by default). The view points into the loaded module; nothing to free.
// No value when the module lacks it. Any thread.
std::optional<std::string_view> LoadListingTemplate(HMODULE module = GetModuleHandleW(nullptr));

// The user's decimal separator (LOCALE_SDECIMAL), "." when it cannot be read. Any thread.
AnsiString LocaleDecimalSeparator();

// Short date, and the long time unless the local time is exactly midnight, of a UTC file time.
AnsiString FormatFileDate(uint64_t utcFileTime);

// Writes the page for directory path (ANSI, ending in '\') into stream at its end: the
// template, the start line, then one addRow line per entry ("." left out, ".." kept),
// directories first; every text in the script lines is escaped for a script inside HTML.
// Returns false, writing nothing, when the template is missing.
// Runs on the main thread in the program (file-system work of the scheme handler).
bool WriteListing(const AnsiString& path, TMemoryStream& stream,
                  std::optional<std::string_view> pageTemplate = LoadListingTemplate());

}  // namespace velmora

#endif  // _WIN32
