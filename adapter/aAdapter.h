// The hand-written half of the adapter: the journal, the engine's loading and the wrappers'
// book-keeping. The mechanical half (layouts, forwarding methods) is generated into
// aGenerated.h/.cpp from the two sets of engine facts.
#pragma once

#include <string>

#include "aGenerated.h"

namespace velmora::adapter {

// Appends "[T<thread id> main|io|other] <line>" to the file named by VELMORA_ENGINE_JOURNAL,
// the same lines the stand-in engine writes, so the tests read one format from either engine.
void Journal(const std::string& line);
std::string JStr(const cef_string_t* s);
// The same from DllMain at process exit: never waits for the lock.
void JournalFromDetach(const std::string& line);
// The thread that called cef_initialize is "main"; the first thread other than that one on
// which the engine calls a scheme factory or a resource hook is its I/O thread, "io".
void NoteMainThread();
void NoteIoThread();
bool OnMainThread();

// "main", "sub" or "none" for an engine frame.
std::string FrameLabel(rl::cef_frame_t* frame);
std::string FrameUrl(rl::cef_frame_t* frame);

// The engine's folder (with a trailing backslash): VELMORA_REAL_ENGINE_DIR when set, else the
// folder "real-engine" beside this DLL. Empty until the engine has been loaded.
std::wstring EngineDir();
// Why the engine could not be loaded, or "" when it was.
std::string EngineLoadError();

// Lines for the journal at shut-down: wrappers of engine objects the program still holds
// ("[ref] still held: ..."), and program objects the engine still holds (told apart, since
// the engine's own habits are not the program's fault).
void ReportHeldWrappers();

}  // namespace velmora::adapter
