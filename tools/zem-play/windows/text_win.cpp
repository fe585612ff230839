/*
 * Converts between UTF-8 and UTF-16 by measuring the result, then filling a string of that size;
 * system error messages pass through the same conversion.
 */
#include "text_win.h"

#include <windows.h>

std::wstring Widen(const std::string& text) {
    if (text.empty()) return {};
    // With an explicit size no terminator is counted: the two UTF-8 bytes of é give length 1.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

std::string Narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &narrow[0], length, nullptr, nullptr);
    return narrow;
}

std::string SystemMessage(unsigned long code) {
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // If no message is found, buffer stays null and length is 0, so the code alone is returned.
    std::wstring message(buffer != nullptr ? buffer : L"", length);
    LocalFree(buffer);
    // Trailing line ends and full stops go, so that code 5 can read "Access is denied (error 5)".
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.'))
        message.pop_back();
    const std::string codeText = "error " + std::to_string(code);
    return message.empty() ? codeText : Narrow(message) + " (" + codeText + ")";
}
