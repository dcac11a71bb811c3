/* Linkage words of published C prototypes and exported data, for headers written in C (the contracts). */
#ifndef PLATFORM_LINKAGE_H_
#define PLATFORM_LINKAGE_H_

#if defined(_WIN32)
#define QW_STDCALL __stdcall /* The x64 calling convention ignores it; kept for the published prototypes. */
#define QW_DLLIMPORT __declspec(dllimport) /* Data exported by a DLL is reached through its import. */
#else
#define QW_STDCALL
#define QW_DLLIMPORT
#endif

#endif /* PLATFORM_LINKAGE_H_ */
