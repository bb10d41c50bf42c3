/*
 * Checks a state document against a narrow XML grammar and pulls out parameter values, refusing
 * the whole text on any deviation. read first bounds the size and character set, skips the prolog,
 * then walks the elements with a Scanner, keeping a stack of open tag names so each closing tag
 * must match the innermost one. readAttributes handles every start tag, and only a PARAM directly
 * under the root contributes: its id picks a parameter index and DecimalText parses its value. An
 * entry in the result holds a value only where the document gave a readable one.
 */
#include "processor/StateText.h"

#include "processor/DecimalText.h"

#include <cmath>

namespace
{
    constexpr std::string_view kChildTag = "PARAM";
    constexpr std::size_t kMaxReferenceChars = 10;   // "&#x10FFFF;"

    bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    // Tab, newline and carriage return are the only control bytes allowed, and any byte at or
    // above 0x7f fails whether char is signed or not, so non-ASCII text never gets past read.
    bool isPrintableOrSpace (char c) noexcept { return (c >= 0x20 && c < 0x7f) || isSpace (c); }
    bool isNameStart (char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':'; }
    bool isNameChar (char c) noexcept { return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

    char lower (char c) noexcept { return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c; }

    // ASCII-only and used for the root and PARAM names; closing tags are compared exactly, so a
    // start tag written "param" must close as "param".
    bool equalsIgnoringCase (std::string_view a, std::string_view b) noexcept
    {
        if (a.size() != b.size())
            return false;

        for (std::size_t i = 0; i < a.size(); ++i)
            if (lower (a[i]) != lower (b[i]))
                return false;

        return true;
    }

    // "&lt;", "&#65;", "&#x41;" and the like; every "&" must begin one.
    bool isCharacterReference (std::string_view text) noexcept
    {
        // A named reference matches on its prefix alone; what follows it is only looked at by the
        // caller's search for the next '&'.
        for (const auto name : { "&lt;", "&gt;", "&amp;", "&quot;", "&apos;" })
            if (text.substr (0, std::string_view (name).size()) == name)
                return true;

        const auto end = text.find (';');

        // In the numeric form the ';' must lie within kMaxReferenceChars of the '&', which also
        // bounds how many digits are scanned.
        if (end == std::string_view::npos || end > kMaxReferenceChars || text.substr (0, 2) != "&#")
            return false;

        // Only a lowercase 'x' marks hex: "&#x41;" passes with digits "41", while "&#X41;" is read
        // as decimal, meets 'x' after lowering and fails; "&#;" and "&#x;" fail at the empty-digit
        // check below.
        const bool hex = end > 2 && (text[2] == 'x');
        const std::size_t first = hex ? 3 : 2;

        if (end == first)
            return false;

        for (std::size_t i = first; i < end; ++i)
        {
            const char c = lower (text[i]);
            if (! ((c >= '0' && c <= '9') || (hex && c >= 'a' && c <= 'f')))
                return false;
        }

        return true;
    }

    bool referencesAreWellFormed (std::string_view text) noexcept
    {
        // Every '&' in the run must start a valid reference; a run without '&' passes.
        for (auto amp = text.find ('&'); amp != std::string_view::npos; amp = text.find ('&', amp + 1))
            if (! isCharacterReference (text.substr (amp)))
                return false;

        return true;
    }

    struct Attribute
    {
        std::string_view name, value;
    };

    // A forward-only reader over the text; every step either advances or fails.
    class Scanner
    {
    public:
        explicit Scanner (std::string_view t) : text (t) { }

        bool atEnd() const noexcept { return pos >= text.size(); }
        bool startsWith (std::string_view s) const noexcept { return text.substr (pos, s.size()) == s; }
        void skip (std::size_t n) noexcept { pos += n; }

        // Tells whether there was any.
        bool skipSpace() noexcept
        {
            const auto start = pos;
            while (! atEnd() && isSpace (text[pos]))
                ++pos;
            return pos > start;
        }

        // Tells whether a comment began here. One that never closes runs to the end of
        // the text, where the root is then missing or unclosed.
        bool skipComment() noexcept
        {
            if (! startsWith ("<!--"))
                return false;

            // The search starts at pos + 4, so in "<!-->" the opening dashes cannot also serve as
            // the close.
            const auto end = text.find ("-->", pos + 4);
            pos = end == std::string_view::npos ? text.size() : end + 3;
            return true;
        }

        bool take (char c) noexcept
        {
            if (atEnd() || text[pos] != c)
                return false;
            ++pos;
            return true;
        }

        std::optional<std::string_view> name() noexcept
        {
            if (atEnd() || ! isNameStart (text[pos]))
                return std::nullopt;

            const auto start = pos;
            while (! atEnd() && isNameChar (text[pos]))
                ++pos;
            return text.substr (start, pos - start);
        }

        // Up to (not including) `delimiter`; fails when it never comes.
        std::optional<std::string_view> until (std::string_view delimiter) noexcept
        {
            // Leaves pos on the delimiter itself for the caller to test or skip; on failure pos
            // stays where it was.
            const auto end = text.find (delimiter, pos);
            if (end == std::string_view::npos)
                return std::nullopt;

            const auto run = text.substr (pos, end - pos);
            pos = end;
            return run;
        }

        std::optional<Attribute> attribute() noexcept
        {
            const auto attributeName = name();
            skipSpace();

            if (! attributeName || ! take ('='))
                return std::nullopt;

            skipSpace();

            if (atEnd() || (text[pos] != '"' && text[pos] != '\''))
                return std::nullopt;

            // A one-character, zero-terminated string, so until() stops only at the same kind of
            // quote; the other kind may appear inside the value.
            const char quote[] = { text[pos++], 0 };
            const auto value = until (quote);

            // On success pos rests on the closing quote, which skip (1) passes.
            if (! value || value->find ('<') != std::string_view::npos || ! referencesAreWellFormed (*value))
                return std::nullopt;

            skip (1);
            return Attribute { *attributeName, *value };
        }

    private:
        std::string_view text;
        std::size_t pos = 0;
    };

    int indexOfId (std::string_view id) noexcept
    {
        for (int i = 0; i < Param::count; ++i)
            if (id == kParameterSpecs[i].id)
                return i;
        return -1;
    }

    // The attributes of one start tag, after its name; tells whether it closed itself.
    // A child of the root that is a PARAM with a known id, seen for the first time,
    // gives its value.
    std::optional<bool> readAttributes (Scanner& in, bool isParamChild, StateText::Values& values, std::array<bool, Param::count>& seen)
    {
        std::optional<std::string_view> id, value;

        for (;;)
        {
            const bool spaced = in.skipSpace();

            if (in.startsWith ("/>") || in.startsWith (">"))
                break;

            // Attributes must be set off from the tag name and from each other by whitespace, so a
            // tag like PARAM id="a"value="1" with no gap is refused.
            const auto attribute = spaced ? in.attribute() : std::nullopt;

            if (! attribute)
                return std::nullopt;

            // Only the first id and the first value count; later duplicates and other attribute
            // names are still checked for form, then dropped.
            if (attribute->name == std::string_view (StateText::kIdAttribute) && ! id)
                id = attribute->value;
            else if (attribute->name == std::string_view (StateText::kValueAttribute) && ! value)
                value = attribute->value;
        }

        const bool selfClosing = in.startsWith ("/>");
        // The loop broke with pos on either "/>" or ">", so this steps past the whole tag end.
        in.skip (selfClosing ? 2 : 1);

        if (isParamChild && id)
        {
            const int index = indexOfId (*id);

            // The id is marked seen before its value is parsed, so a second PARAM with that id is
            // ignored even when the first one's value was unreadable.
            if (index >= 0 && ! seen[(size_t) index])
            {
                seen[(size_t) index] = true;
                const auto number = value ? DecimalText::read (*value) : std::nullopt;

                // An unreadable or non-finite value leaves the entry empty instead of failing the
                // document.
                if (number && std::isfinite (*number))
                    values[(size_t) index] = number;
            }
        }

        return selfClosing;
    }
}

std::optional<StateText::Values> StateText::read (std::string_view text, std::string_view rootName)
{
    if (text.size() > kMaxTextBytes)
        return std::nullopt;

    for (const char c : text)
        if (! isPrintableOrSpace (c))
            return std::nullopt;

    Scanner in (text);
    Values values {};
    std::array<bool, Param::count> seen {};

    // Prolog: the declaration, or other processing instructions, comments and whitespace.
    for (in.skipSpace();; in.skipSpace())
    {
        if (in.startsWith ("<?"))
        {
            if (! in.until ("?>"))
                return std::nullopt;
            in.skip (2);
        }
        else if (! in.skipComment())
            break;
    }

    // Names of the open elements, innermost last; depth never goes past kMaxDepth, since a start
    // tag at that depth is refused below.
    std::string_view open[kMaxDepth];
    int depth = 0;
    bool paramIsOpen = false;   // the open child of the root is a PARAM
    bool rootMatches = false;

    // Each pass consumes one comment, closing tag, start tag or text run. Because continue jumps
    // to the depth test, the loop ends once the root's closing tag brings depth back to 0, or
    // right after a self-closing root, which is accepted with no values.
    do
    {
        if (in.atEnd())
            return std::nullopt;   // cut short: the root never closed

        if (in.skipComment())
            continue;

        if (in.take ('<'))
        {
            if (in.take ('/'))
            {
                const auto closing = in.name();
                in.skipSpace();

                // A closing tag with nothing open fails, as does one whose name differs from the
                // innermost open name.
                if (depth == 0 || ! closing || *closing != open[depth - 1] || ! in.take ('>'))
                    return std::nullopt;

                --depth;
                continue;
            }

            const auto tag = in.name();   // "<!" and "<?" have no name: refused here

            // A PARAM is an empty element; only a child that the processor does not
            // know may hold a tree of its own, and that tree is skipped.
            if (! tag || depth == kMaxDepth || (depth == 2 && paramIsOpen))
                return std::nullopt;

            // A wrong root name is only remembered here and refused after the whole document has
            // parsed.
            if (depth == 0)
                rootMatches = equalsIgnoringCase (*tag, rootName);

            // A PARAM nested deeper than the root's children counts as an unknown element and
            // gives no value.
            const bool isParamChild = depth == 1 && equalsIgnoringCase (*tag, kChildTag);
            const auto selfClosing = readAttributes (in, isParamChild, values, seen);

            if (! selfClosing)
                return std::nullopt;

            // Worked case: for <ROOT><PARAM .../></ROOT> the root is pushed (depth 1), the PARAM
            // closes itself and leaves depth at 1, and </ROOT> pops back to 0.
            if (! *selfClosing)
            {
                if (depth == 1)
                    paramIsOpen = isParamChild;

                open[depth++] = *tag;
            }
        }
        else
        {
            // At depth 0 this runs only when the text after the prolog does not start with '<';
            // such text is refused either here or by the end check below.
            const auto content = in.until ("<");

            if (! content || ! referencesAreWellFormed (*content))
                return std::nullopt;
        }
    } while (depth > 0);

    // After the root: whitespace and comments only.
    in.skipSpace();
    while (in.skipComment())
        in.skipSpace();

    if (! in.atEnd() || ! rootMatches)
        return std::nullopt;

    return values;
}
