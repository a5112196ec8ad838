#pragma once

#include <juce_core/juce_core.h>

// The text form of a raw parameter value, as the state blob and hosts show it, and the
// reading of such a text back, bounded so that untrusted text is safe to read.
namespace ParameterText
{
// General notation, at most six significant digits, no trailing zeros, a minus sign for
// negative values including negative zero: 4 -> "4", 0.5 -> "0.5", -0.0 -> "-0".
juce::String format (float value);

// The leading number of a text as JUCE's getDoubleValue reads it (blanks skipped, "nan"
// and "inf" understood, 0 when there is none), but keeping the sign of a negative zero,
// never reading an unbounded exponent, and giving an infinity of its sign beyond the float
// range.
float read (const juce::String& text);

// A number as a raw value: beyond the float range an infinity of its sign instead of an
// undefined conversion; NaN stays NaN.
float toValue (double number) noexcept;
} // namespace ParameterText
