// Base types and conventions of the Windows API, with the widths the engine
// relies on (DWORD and BOOL are 32 bits, handles and message parameters are
// pointer sized).
#pragma once

#include <cstddef>
#include <cstdint>

#define WINAPI

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using BOOL = int;
using LONG = std::int32_t;
using HRESULT = LONG;
using DWORD_PTR = std::uintptr_t;
using UINT_PTR = std::uintptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using SIZE_T = std::size_t;

using LPVOID = void*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPDWORD = DWORD*;

using HANDLE = void*;
using HWND = struct HWND__*;

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);

static_assert(sizeof(DWORD) == 4 && sizeof(BOOL) == 4, "32-bit words");
