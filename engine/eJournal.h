// The engine's journal: one line per entry point call or event, written to the file named by
// the environment variable VELMORA_ENGINE_JOURNAL (nothing is written when it is unset).
#pragma once

#include <string>

#include "uCefCapi.h"

namespace velmora {

// Appends "[T<thread id> main|io|net|other] <line>" to the journal. Any thread; each line is
// written to the file at once, so a test can read the journal while the program runs. The
// variable is read on every call, so a test may point it at a new file between cases. With
// VELMORA_ENGINE_JOURNAL_TIMES set the tag also carries the line's time in microseconds:
// "[T<thread id> io t=<us>] <line>" (for benchmarks).
void Journal(const std::string& line);

// UTF-16 engine text as UTF-8 for journal lines ("" for null).
std::string JStr(const cef_string_t* s);
std::string JStr(const std::u16string& s);

// True when VELMORA_ENGINE_JOURNAL_PUMP=1: every cef_do_message_loop_work call gets a line.
// Otherwise the pump is journaled once per 100 calls ("cef_do_message_loop_work calls=N").
bool JournalEveryPump();

// DllMain's variant: never waits for the lock (at process exit its owner may be gone).
void JournalFromDetach(const std::string& line);

}  // namespace velmora
