// The Win32 calls this system uses, for POSIX hosts: the same names and signatures as the SDK's, doing only
// what the modules ask of them.  This is the complete list the POSIX side provides:
//
//   debugger output       IsDebuggerPresent, OutputDebugStringA
//   module notifications  DisableThreadLibraryCalls, DllMain (called by module_entry.cc)
//   critical sections     InitializeCriticalSection, EnterCriticalSection, LeaveCriticalSection,
//                         DeleteCriticalSection
//   interlocked, sleep    InterlockedExchangeAdd, InterlockedIncrement, InterlockedDecrement, Sleep
//   thread storage        TlsAlloc, TlsGetValue, TlsSetValue, TlsFree
//   registry              RegCreateKeyExW, RegOpenKeyExW, RegSetValueExA, RegQueryValueExA, RegSetValueExW,
//                         RegQueryValueExW, RegCloseKey on HKEY_CURRENT_USER
//   text conversions      MultiByteToWideChar, WideCharToMultiByte (CP_UTF8 only)
//   UUIDs                 UuidCreateSequential, UuidToStringA, RpcStringFreeA
//   console size          GetStdHandle, GetConsoleScreenBufferInfo, _get_osfhandle
//   handle output         WriteFile (faultlog's line end)
//   version, randomness   GetVersionExA, rand_s
//   bounded formatting    _vsnprintf, sprintf_s
//   modules (stand-ins)   LoadLibraryA, GetProcAddress, FreeLibrary, GetModuleFileNameA,
//                         GetModuleHandleExA
//   descriptor modes      _setmode (programs that put standard error into binary mode)
//   data protection       CryptProtectData, CryptUnprotectData (user scope, no prompt), LocalFree
//                         (data_protection.cc: wrapped under a key of the user's own, see there)
//   cipher library        BCryptOpenAlgorithmProvider (AES), BCryptSetProperty (the GCM chaining mode),
//                         BCryptGenerateSymmetricKey, BCryptEncrypt, BCryptDecrypt (authenticated, in place
//                         or not), BCryptDestroyKey, BCryptCloseAlgorithmProvider, BCryptGenRandom (the
//                         system's preferred generator) (cipher.cc, over the system's libnettle)
//
// Three environment variables steer them, for tests above all: QW_TEST_DEBUGGER=<file> makes every module of the
// process count as debugged and record each OutputDebugStringA text in that file (tests/debugger/debug_log.h
// reads it); QW_REGISTRY_FILE=<file> moves the current user's registry store (registry_store.h);
// QW_DATA_PROTECTION_FILE=<file> moves the key that data protection wraps under (data_protection.cc).  All
// three are ignored by set-user-ID and set-group-ID programs.
#ifndef PLATFORM_POSIX_WIN32_API_H_
#define PLATFORM_POSIX_WIN32_API_H_

#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#define WINAPI
#define CALLBACK
#define APIENTRY
#define RPC_ENTRY

typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int16_t SHORT;
typedef DWORD *LPDWORD;
typedef LONG LSTATUS;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef void *HANDLE;
typedef char CHAR;
typedef CHAR *LPSTR;
typedef const CHAR *LPCSTR;
typedef wchar_t WCHAR;
typedef WCHAR *LPWSTR;
typedef const WCHAR *LPCWSTR;
typedef const BYTE *LPCBYTE;
typedef BYTE *LPBYTE;
typedef DWORD REGSAM;
typedef int errno_t;
typedef int32_t HRESULT;
typedef LONG RPC_STATUS;
typedef unsigned char *RPC_CSTR;
typedef intptr_t (*FARPROC)(void);
typedef void *PVOID;
typedef unsigned char UCHAR;
typedef UCHAR *PUCHAR;
typedef uint64_t ULONGLONG;
typedef LONG NTSTATUS;
typedef void *HLOCAL;

#define TRUE 1
#define FALSE 0
#define MAX_PATH 260

// Modules.
struct QwModule;
typedef struct QwModule *HMODULE;
typedef HMODULE HINSTANCE;
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x2
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x4

extern "C" {

// Debugger output.
BOOL WINAPI IsDebuggerPresent(void);
void WINAPI OutputDebugStringA(LPCSTR text);

// Module notifications.
BOOL WINAPI DisableThreadLibraryCalls(HMODULE module);

// Modules, for the stand-in libraries that load plug-ins.
HMODULE WINAPI LoadLibraryA(LPCSTR path);
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name);
BOOL WINAPI FreeLibrary(HMODULE module);
DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR path, DWORD size);
BOOL WINAPI GetModuleHandleExA(DWORD flags, LPCSTR name, HMODULE *module);

// Critical sections.
typedef struct CRITICAL_SECTION {
  pthread_mutex_t mutex;
} CRITICAL_SECTION, *LPCRITICAL_SECTION;
void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section);
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section);
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section);
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section);

// Interlocked arithmetic and yielding.
LONG WINAPI InterlockedExchangeAdd(LONG volatile *addend, LONG value);
LONG WINAPI InterlockedIncrement(LONG volatile *addend);
LONG WINAPI InterlockedDecrement(LONG volatile *addend);
void WINAPI Sleep(DWORD milliseconds);

// Dynamic thread-local storage: process-wide indexes of one pointer-sized slot per thread, null in every
// thread until it stores a value.  Nothing runs at a thread's exit: whoever stored a value releases what it
// points to.
#define TLS_OUT_OF_INDEXES ((DWORD)0xFFFFFFFF)
DWORD WINAPI TlsAlloc(void);
LPVOID WINAPI TlsGetValue(DWORD index);
BOOL WINAPI TlsSetValue(DWORD index, LPVOID value);
BOOL WINAPI TlsFree(DWORD index);

// Registry: the current user's keys, kept in a per-user file.
struct QwRegistryKey;
typedef struct QwRegistryKey *HKEY;
typedef HKEY *PHKEY;
#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001u)
#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_OPTION_NON_VOLATILE 0
#define REG_CREATED_NEW_KEY 1
#define REG_OPENED_EXISTING_KEY 2
#define KEY_SET_VALUE 0x0002
#define KEY_QUERY_VALUE 0x0001
#define KEY_WRITE 0x20006
#define KEY_READ 0x20019
#define KEY_ALL_ACCESS 0xF003F
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_WRITE_FAULT 29L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_MORE_DATA 234L
#define ERROR_BADDB 1009L
typedef struct SECURITY_ATTRIBUTES SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
LSTATUS WINAPI RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD reserved, LPWSTR class_name, DWORD options,
                               REGSAM desired, LPSECURITY_ATTRIBUTES security, PHKEY result,
                               LPDWORD disposition);
LSTATUS WINAPI RegSetValueExA(HKEY key, LPCSTR value_name, DWORD reserved, DWORD type, const BYTE *data,
                              DWORD size);
LSTATUS WINAPI RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM desired, PHKEY result);
LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD size);
LSTATUS WINAPI RegSetValueExW(HKEY key, LPCWSTR value_name, DWORD reserved, DWORD type, const BYTE *data,
                              DWORD size);
LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD size);
LSTATUS WINAPI RegCloseKey(HKEY key);

// Conversions between UTF-8 and wide text (code page CP_UTF8 only).
typedef unsigned int UINT;
typedef BOOL *LPBOOL;
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_ERR_INVALID_CHARS 0x00000080
int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int count, LPWSTR out, int room);
int WINAPI WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR text, int count, LPSTR out, int room,
                               LPCSTR default_char, LPBOOL used_default);

// UUIDs.
typedef struct UUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} UUID, GUID;
#define RPC_S_OK 0
#define RPC_S_UUID_LOCAL_ONLY 1824
#define RPC_S_OUT_OF_MEMORY 14
#define RPC_S_INVALID_ARG 87
RPC_STATUS RPC_ENTRY UuidCreateSequential(UUID *uuid);
RPC_STATUS RPC_ENTRY UuidToStringA(const UUID *uuid, RPC_CSTR *text);
RPC_STATUS RPC_ENTRY RpcStringFreeA(RPC_CSTR *text);

// Console window size.
typedef struct COORD {
  SHORT X;
  SHORT Y;
} COORD;
typedef struct SMALL_RECT {
  SHORT Left;
  SHORT Top;
  SHORT Right;
  SHORT Bottom;
} SMALL_RECT;
typedef struct CONSOLE_SCREEN_BUFFER_INFO {
  COORD dwSize;
  COORD dwCursorPosition;
  WORD wAttributes;
  SMALL_RECT srWindow;
  COORD dwMaximumWindowSize;
} CONSOLE_SCREEN_BUFFER_INFO, *PCONSOLE_SCREEN_BUFFER_INFO;
#define STD_INPUT_HANDLE ((DWORD)-10)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
HANDLE WINAPI GetStdHandle(DWORD which);
BOOL WINAPI GetConsoleScreenBufferInfo(HANDLE console, PCONSOLE_SCREEN_BUFFER_INFO info);
intptr_t _get_osfhandle(int fd);

// Writing to a handle, without overlapped output.
typedef struct OVERLAPPED OVERLAPPED, *LPOVERLAPPED;
BOOL WINAPI WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped);

// Operating-system version and secure random numbers.
typedef struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
} OSVERSIONINFOA, *LPOSVERSIONINFOA;
#define VER_PLATFORM_WIN32_NT 2
BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info);
errno_t rand_s(unsigned int *value);

// Bounded formatting of the C runtime: _vsnprintf gives -1 when the output does not fit (and then leaves the
// buffer unterminated when it is exactly full); sprintf_s gives -1 and an empty buffer when it does not fit,
// and never ends the process.
int _vsnprintf(char *buffer, size_t count, const char *format, va_list args);
int sprintf_s(char *buffer, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));

// Data protection: a blob that only the same user can turn back into the data.  Only user scope is provided
// (CRYPTPROTECT_LOCAL_MACHINE is refused) and no prompt is ever shown; the description is not kept, so
// CryptUnprotectData gives a null description.  The output's bytes are released with LocalFree.
typedef struct DATA_BLOB {
  DWORD cbData;
  BYTE *pbData;
} DATA_BLOB, *PDATA_BLOB;
typedef struct CRYPTPROTECT_PROMPTSTRUCT CRYPTPROTECT_PROMPTSTRUCT, *PCRYPTPROTECT_PROMPTSTRUCT;
#define CRYPTPROTECT_UI_FORBIDDEN 0x1
#define CRYPTPROTECT_LOCAL_MACHINE 0x4
BOOL WINAPI CryptProtectData(DATA_BLOB *pDataIn, LPCWSTR szDataDescr, DATA_BLOB *pOptionalEntropy,
                             PVOID pvReserved, CRYPTPROTECT_PROMPTSTRUCT *pPromptStruct, DWORD dwFlags,
                             DATA_BLOB *pDataOut);
BOOL WINAPI CryptUnprotectData(DATA_BLOB *pDataIn, LPWSTR *ppszDataDescr, DATA_BLOB *pOptionalEntropy,
                               PVOID pvReserved, CRYPTPROTECT_PROMPTSTRUCT *pPromptStruct, DWORD dwFlags,
                               DATA_BLOB *pDataOut);
HLOCAL WINAPI LocalFree(HLOCAL mem);

// The cipher library: AES-256 with the GCM chaining mode (the only key size and mode provided; an algorithm
// handle must be set to the mode before a key is made), and the system's random numbers.  A key handle may be used by several
// threads at once.  Results: 0 for success, else a failure status (a tag that does not verify gives
// 0xC000A002, and the output then holds no plaintext).
typedef PVOID BCRYPT_HANDLE;
typedef PVOID BCRYPT_ALG_HANDLE;
typedef PVOID BCRYPT_KEY_HANDLE;
typedef struct BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO {
  ULONG cbSize;
  ULONG dwInfoVersion;
  PUCHAR pbNonce;
  ULONG cbNonce;
  PUCHAR pbAuthData;
  ULONG cbAuthData;
  PUCHAR pbTag;
  ULONG cbTag;
  PUCHAR pbMacContext;
  ULONG cbMacContext;
  ULONG cbAAD;
  ULONGLONG cbData;
  ULONG dwFlags;
} BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO, *PBCRYPT_AUTHENTICATED_CIPHER_MODE_INFO;
#define BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO_VERSION 1
#define BCRYPT_AES_ALGORITHM L"AES"
#define BCRYPT_CHAINING_MODE L"ChainingMode"
#define BCRYPT_CHAIN_MODE_GCM L"ChainingModeGCM"
#define BCRYPT_USE_SYSTEM_PREFERRED_RNG 0x00000002
NTSTATUS WINAPI BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE *phAlgorithm, LPCWSTR pszAlgId,
                                            LPCWSTR pszImplementation, ULONG dwFlags);
NTSTATUS WINAPI BCryptSetProperty(BCRYPT_HANDLE hObject, LPCWSTR pszProperty, PUCHAR pbInput, ULONG cbInput,
                                  ULONG dwFlags);
NTSTATUS WINAPI BCryptGenerateSymmetricKey(BCRYPT_ALG_HANDLE hAlgorithm, BCRYPT_KEY_HANDLE *phKey,
                                           PUCHAR pbKeyObject, ULONG cbKeyObject, PUCHAR pbSecret,
                                           ULONG cbSecret, ULONG dwFlags);
NTSTATUS WINAPI BCryptEncrypt(BCRYPT_KEY_HANDLE hKey, PUCHAR pbInput, ULONG cbInput, void *pPaddingInfo,
                              PUCHAR pbIV, ULONG cbIV, PUCHAR pbOutput, ULONG cbOutput, ULONG *pcbResult,
                              ULONG dwFlags);
NTSTATUS WINAPI BCryptDecrypt(BCRYPT_KEY_HANDLE hKey, PUCHAR pbInput, ULONG cbInput, void *pPaddingInfo,
                              PUCHAR pbIV, ULONG cbIV, PUCHAR pbOutput, ULONG cbOutput, ULONG *pcbResult,
                              ULONG dwFlags);
NTSTATUS WINAPI BCryptDestroyKey(BCRYPT_KEY_HANDLE hKey);
NTSTATUS WINAPI BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE hAlgorithm, ULONG dwFlags);
NTSTATUS WINAPI BCryptGenRandom(BCRYPT_ALG_HANDLE hAlgorithm, PUCHAR pbBuffer, ULONG cbBuffer, ULONG dwFlags);

}  // extern "C"

// The line-end translation mode of a C runtime file descriptor.  POSIX streams never translate line ends:
// every open descriptor is in binary mode, and _setmode reports that mode and changes nothing.
#include <stdio.h>
#define _O_TEXT 0x4000
#define _O_BINARY 0x8000
extern "C" {
int _setmode(int fd, int mode);
}  // extern "C"

#endif  // PLATFORM_POSIX_WIN32_API_H_
