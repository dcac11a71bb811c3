/* Calling conventions named by published C prototypes; a C header, so contracts written in C may use it. */
#ifndef PLATFORM_CALLING_CONVENTION_H_
#define PLATFORM_CALLING_CONVENTION_H_

#if defined(_WIN32)
#define QW_STDCALL __stdcall /* The x64 calling convention ignores it; kept for the published prototypes. */
#else
#define QW_STDCALL
#endif

#endif /* PLATFORM_CALLING_CONVENTION_H_ */
