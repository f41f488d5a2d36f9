#pragma once
// Doubles as text, the way the platform prints them.
#include <string>

namespace tremvalo {

// The shortest text that reads back to the same double, in the platform's
// "description" form: always a "." or an exponent ("1.5", "-14.0",
// "0.0001", "1e-05", "1.2345678901234568e+17"); "nan", "inf", "-inf" for
// the non-finite values. Exponential form is used below 1e-4 and above
// 2^53 in magnitude, with at least two exponent digits.
std::string describeDouble(double value);

// The same for a 32-bit float, using the float's own shortest digits.
std::string describeFloat(float value);

// The text a JSON encoder writes for a finite double: describeDouble
// without a trailing ".0" ("1", "-14", "0.5", "1e-05").
std::string jsonNumberText(double value);

// A double holding exactly the shortest decimal of a float (0.1f becomes
// 0.1), so that writing it as a double prints the float's own digits.
double floatAsDecimalDouble(float value);

}  // namespace tremvalo
