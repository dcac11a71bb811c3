// debug_probe: a module that sends debugger output of its own, to show capture reaching every module.
#ifndef TESTS_DEBUGGER_DEBUG_PROBE_H_
#define TESTS_DEBUGGER_DEBUG_PROBE_H_

extern "C" {

// debug_probe_say()
//
// Sends `text` to the debugger with this module's OutputDebugStringA, when one is attached.
void debug_probe_say(const char *text) noexcept;

}  // extern "C"

#endif  // TESTS_DEBUGGER_DEBUG_PROBE_H_
