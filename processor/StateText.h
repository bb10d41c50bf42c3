#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "engine/ParameterSpecs.h"

// Reads the parameter values out of a saved state's XML text with one bounded pass of
// our own. JUCE's XML parser loops forever on a processing instruction inside an
// element and recurses without bound on entities and deep nesting, so a state never
// reaches it.
//
// The text must be printable ASCII and a complete document of the form the processor
// saves: an optional prolog of processing instructions (the XML declaration), one root
// element with its children, and nothing but whitespace after the root. Comments are
// skipped wherever whitespace may stand. A child that is not a PARAM may hold a small
// tree of its own, which is skipped whole; a PARAM holds no elements. DOCTYPE, CDATA,
// processing instructions after the prolog and nesting deeper than kMaxDepth are
// refused, and so is any "&" that does not begin a predefined or numeric character
// reference.
namespace StateText
{
    constexpr std::size_t kMaxTextBytes = 16 * 1024;   // a saved state is under 1 KB
    constexpr int kMaxDepth = 8;                       // the root, its children and their trees
    constexpr const char* kIdAttribute = "id";
    constexpr const char* kValueAttribute = "value";

    // One entry per parameter: the value of the first PARAM child carrying its id,
    // when that child has a "value" attribute (the first one, if repeated) holding a
    // finite plain decimal number; otherwise nothing.
    using Values = std::array<std::optional<double>, Param::count>;

    // Nothing when the text is refused or its root is not rootName (ignoring case).
    std::optional<Values> read (std::string_view text, std::string_view rootName);
}
