#pragma once
#include <string>

// This computer's name as the platform reports it; empty on failure.
std::wstring GetLocalComputerName();
