// The one platform switch in the tree: the Win32 names every module calls, from the SDK on Windows and from
// our own stand-ins on POSIX hosts.
#ifndef PLATFORM_WIN32_H_
#define PLATFORM_WIN32_H_

#if defined(_WIN32)
#include <windows.h>
#include <wincrypt.h>  // data protection and, through it, the cipher library
#include <io.h>
#include <rpc.h>
#include <stdio.h>
#include <stdlib.h>
#define QW_PLATFORM_WINDOWS 1
#else
#include "platform/posix/win32_api.h"  // The same names and types, written for POSIX hosts.
#define QW_PLATFORM_WINDOWS 0
#endif

#endif  // PLATFORM_WIN32_H_
