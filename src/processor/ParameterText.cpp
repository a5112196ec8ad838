#include "processor/ParameterText.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace
{
// The leading decimal number of a text, rewritten as "[-]digits" "e" exponent with at
// most 40 digits and a bounded exponent, or an empty string when the text does not start
// with one (blanks aside). JUCE's reader overflows an int on exponents of ten or more
// digits, so untrusted text never reaches it unbounded; the value read stays the same.
juce::String boundedNumberText (const juce::String& text)
{
    const auto trimmed = text.trimStart();
    auto p = trimmed.getCharPointer();
    const auto isDigit = [] (juce::juce_wchar c) { return c >= '0' && c <= '9'; };

    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;

    if (! (isDigit (*p) || (*p == '.' && isDigit (p[1]))))
        return {};

    std::string digits;
    juce::int64 exponent = 0;
    bool afterPoint = false;

    for (;; ++p)
    {
        const auto c = *p;
        if (isDigit (c))
        {
            if (digits.empty() && c == '0')
            {
                exponent -= afterPoint ? 1 : 0;
            }
            else if (digits.size() < 40)
            {
                digits += (char) c;
                exponent -= afterPoint ? 1 : 0;
            }
            else
            {
                exponent += afterPoint ? 0 : 1;
            }
        }
        else if (c == '.' && ! afterPoint)
        {
            afterPoint = true;
        }
        else
        {
            break;
        }
    }

    if (*p == 'e' || *p == 'E')
    {
        auto q = p + 1;
        const bool negativeExponent = *q == '-';
        if (*q == '-' || *q == '+')
            ++q;

        juce::int64 written = 0;
        for (; isDigit (*q); ++q)
            written = juce::jmin ((juce::int64) 1000000, written * 10 + (*q - '0'));

        exponent += negativeExponent ? -written : written;
    }

    const juce::String sign (negative ? "-" : "");
    if (digits.empty())
        return sign + "0";

    return sign + juce::String (digits) + "e" + juce::String (juce::jlimit ((juce::int64) -2000000, (juce::int64) 2000000, exponent));
}

// A number from a text as JUCE's getDoubleValue reads it: blanks skipped, the longest
// leading number, "nan" and "inf" understood, 0 when there is none. Unlike JUCE's reader
// it keeps the sign of a negative zero, which would otherwise turn the default balance
// into +0 on every save and restore.
double readNumber (const juce::String& text)
{
    const auto bounded = boundedNumberText (text);
    if (bounded.isEmpty())
        return text.getDoubleValue();

    const double value = bounded.getDoubleValue();
    return (value == 0.0 && bounded.startsWithChar ('-')) ? -0.0 : value;
}

} // namespace

juce::String ParameterText::format (float value)
{
    // As a default-formatted stream writes a float: 1e6 -> "1e+06".
    char text[32];
    std::snprintf (text, sizeof (text), "%g", (double) value);
    return juce::String (text);
}

float ParameterText::read (const juce::String& text)
{
    return toValue (readNumber (text));
}

float ParameterText::toValue (double number) noexcept
{
    if (std::isnan (number))
        return std::numeric_limits<float>::quiet_NaN();
    if (number > (double) FLT_MAX)
        return std::numeric_limits<float>::infinity();
    if (number < -(double) FLT_MAX)
        return -std::numeric_limits<float>::infinity();
    return (float) number;
}
