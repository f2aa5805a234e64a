// Programs the capture starts on Windows (ffmpeg): looked for on PATH,
// started by CreateProcess with no shell between, on a command line quoted
// so that the program reads back exactly the arguments given, and waited
// for. Apart from the capture's other system calls, since it needs
// <windows.h>, whose types clash with the program's own Win32 declarations.
#pragma once

#include <sys/types.h>

#include <string>

// NAME.exe (NAME as given when it has an extension) in a folder of PATH:
// its path. Folders are separated by ';' and may stand in quotes; empty
// entries name no folder.
bool FindProgramOnPath(const char* name, std::string* path);

// Starts `arguments` (a null-ended list; the first is the program's name,
// found on PATH) in a process group of its own, so that Ctrl+C in the
// console, meant for the capture, does not reach it. It inherits the
// capture's standard output and error, and nothing else; its standard input
// is the capture's, or with `input` a pipe whose write end lands there as a
// C runtime descriptor. `id` is its process id.
bool StartProgram(const char* const* arguments, pid_t* id, int* input);

// `argument` added to a command line so that the C runtime and
// CommandLineToArgvW read it back exactly.
void AppendCommandLineArgument(std::string& line, const char* argument);

// Waits for the program started as `id` to end; true when it exited with 0.
bool ProgramSucceeded(pid_t id);
