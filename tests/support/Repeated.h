#pragma once

#include <string>

// times copies of text end to end: the long and deeply nested texts of hostile files.
inline std::string repeated (const std::string& text, int times)
{
    std::string result;
    result.reserve (text.size() * (size_t) times);
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}
