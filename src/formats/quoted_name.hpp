// Member names as messages quote them. A name may be up to 64 KiB (a ZIP name field)
// or 1 MiB (a pax path); quoted whole, one line of an error would fill the window. A
// name of more than 200 characters is quoted as its first 80 and an ellipsis. Listings
// and the JSON output show names whole; only messages shorten them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn::formats {

// The first `keep` characters of `name` and "…" when there are more; `name` itself when
// not. Characters are UTF-8 sequences (a stray byte counts as one); a name is never cut
// inside one.
std::string shortened_name(std::string_view name, std::size_t keep = 80);

// `name` as a message quotes it: whole up to 200 characters, else shortened_name().
std::string quoted_name(std::string_view name);

}  // namespace quarn::formats
