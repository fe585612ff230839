// The player's own text is UTF-8; the system's is UTF-16.
#pragma once

#include <string>

std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);

// The system's message for an error code from GetLastError, with the code.
std::string SystemMessage(unsigned long code);
