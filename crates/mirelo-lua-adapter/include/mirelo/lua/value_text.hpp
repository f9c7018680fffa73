// How the Lua adapter writes numbers as text.
//
// Floats are not written the way Lua's own `tostring` writes them (`%.14g`): the adapter
// writes the shortest digits that read back as the same double, positionally (never with
// an exponent), so `print(3.0)` shows 3 and `print(1e21)` a one and 21 zeros.
#pragma once

#include <cstdint>
#include <string>

namespace mirelo::lua {

// Appends the adapter's text of a float: shortest round-trip digits, positional, no
// decimal point for a whole value, "-" for negatives (also -0), "NaN", "inf", "-inf".
void append_float_text(std::string& out, double value);

// Appends a 64-bit integer in decimal.
void append_integer_text(std::string& out, std::int64_t value);

// Appends a number the way Lua 5.4 turns numbers into strings: integers in decimal,
// floats with "%.14g" and ".0" added when the result looks like an integer.
void append_lua_number_text(std::string& out, double value);

} // namespace mirelo::lua
