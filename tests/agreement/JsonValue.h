/*
 * Parses JSON text into a tree of JsonValue nodes by recursive descent. Every helper takes the
 * source and a shared offset and advances the offset past what it consumed, so the next helper
 * starts where the last one stopped. Each node carries a type tag, and only the field for that tag
 * is filled. Every error throws std::runtime_error naming the byte offset. The accessors check the
 * tag and throw on a mismatch, so a script with the wrong shape stops the caller. Object members
 * go into a std::map, so their order is lost.
 */
#pragma once

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// Just enough JSON for the agreement script: objects, arrays, strings without
// \u escapes, numbers, booleans and null. Throws std::runtime_error on bad input.
struct JsonValue
{
    enum class Type
    {
        null,
        boolean,
        number,
        string,
        array,
        object
    };

    Type type = Type::null;
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    static JsonValue parse (const std::string& source)
    {
        size_t at = 0;
        JsonValue v = parseValue (source, at);
        skipSpace (source, at);

        // Trailing whitespace is allowed, anything else is not: "1 2" fails at offset 2.
        if (at != source.size())
            fail ("trailing characters", at);

        return v;
    }

    const JsonValue& operator[] (const std::string& key) const
    {
        auto it = members.find (key);

        // A non-object node has no members, so this also throws when indexing a number or an
        // array.
        if (type != Type::object || it == members.end())
            throw std::runtime_error ("missing member \"" + key + "\"");

        return it->second;
    }

    bool has (const std::string& key) const { return type == Type::object && members.count (key) > 0; }

    double asNumber() const
    {
        if (type != Type::number)
            throw std::runtime_error ("expected a number");

        return number;
    }

    bool asBool() const
    {
        if (type != Type::boolean)
            throw std::runtime_error ("expected true or false");

        return boolean;
    }

    const std::string& asString() const
    {
        if (type != Type::string)
            throw std::runtime_error ("expected a string");

        return text;
    }

private:
    [[noreturn]] static void fail (const char* what, size_t at)
    {
        throw std::runtime_error (std::string ("JSON: ") + what + " at offset " + std::to_string (at));
    }

    static void skipSpace (const std::string& s, size_t& at)
    {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\n' || s[at] == '\r' || s[at] == '\t'))
            ++at;
    }

    static void expectWord (const std::string& s, size_t& at, const char* word)
    {
        const std::string w (word);

        // At the end of the text the compared substring is empty and fails, so "tru" is refused,
        // while "truex" reads true and leaves the "x" to the caller.
        if (s.compare (at, w.size(), w) != 0)
            fail ("unexpected word", at);

        at += w.size();
    }

    static std::string parseString (const std::string& s, size_t& at)
    {
        std::string out;
        // Callers only enter here with s[at] on the quote.
        ++at;   // opening quote

        while (at < s.size() && s[at] != '"')
        {
            char c = s[at++];

            if (c == '\\')
            {
                // A backslash at the very end leaves the loop and is reported as an unterminated
                // string.
                if (at >= s.size())
                    break;

                const char e = s[at++];

                switch (e)
                {
                    case '"':
                    case '\\':
                    case '/': c = e; break;
                    case 'n': c = '\n'; break;
                    case 't': c = '\t'; break;
                    case 'r': c = '\r'; break;
                    case 'b': c = '\b'; break;
                    case 'f': c = '\f'; break;
                    default: fail ("unsupported escape", at - 1);
                }
            }

            out += c;
        }

        if (at >= s.size())
            fail ("unterminated string", at);

        ++at;   // closing quote
        return out;
    }

    static JsonValue parseValue (const std::string& s, size_t& at)
    {
        skipSpace (s, at);

        if (at >= s.size())
            fail ("unexpected end", at);

        JsonValue v;
        const char c = s[at];

        if (c == '{')
        {
            v.type = Type::object;
            ++at;
            skipSpace (s, at);

            if (at < s.size() && s[at] == '}')
            {
                ++at;
                return v;
            }

            for (;;)
            {
                skipSpace (s, at);

                // Keys must be strings, so {a:1} fails at the "a".
                if (at >= s.size() || s[at] != '"')
                    fail ("expected a key", at);

                const std::string key = parseString (s, at);
                skipSpace (s, at);

                if (at >= s.size() || s[at] != ':')
                    fail ("expected ':'", at);

                ++at;
                // A repeated key keeps its last value: {"a":1,"a":2} gives a = 2.
                v.members[key] = parseValue (s, at);
                skipSpace (s, at);

                if (at < s.size() && s[at] == ',')
                {
                    ++at;
                    continue;
                }

                if (at < s.size() && s[at] == '}')
                {
                    ++at;
                    return v;
                }

                // For {"a":1 "b":2} this fails at the offset of the second key's quote.
                fail ("expected ',' or '}'", at);
            }
        }

        if (c == '[')
        {
            v.type = Type::array;
            ++at;
            skipSpace (s, at);

            if (at < s.size() && s[at] == ']')
            {
                ++at;
                return v;
            }

            for (;;)
            {
                // A trailing comma fails here: in [1,] parseValue meets ']' and strtod reports
                // "unexpected character".
                v.items.push_back (parseValue (s, at));
                skipSpace (s, at);

                if (at < s.size() && s[at] == ',')
                {
                    ++at;
                    continue;
                }

                if (at < s.size() && s[at] == ']')
                {
                    ++at;
                    return v;
                }

                fail ("expected ',' or ']'", at);
            }
        }

        if (c == '"')
        {
            v.type = Type::string;
            v.text = parseString (s, at);
            return v;
        }

        if (c == 't' || c == 'f')
        {
            v.type = Type::boolean;
            v.boolean = c == 't';
            // The first letter picks the word, so "fals" or "trUe" fail at the word's start.
            expectWord (s, at, v.boolean ? "true" : "false");
            return v;
        }

        if (c == 'n')
        {
            // The node keeps its default null type.
            expectWord (s, at, "null");
            return v;
        }

        // strtod reads decimal text to the nearest double, as the script side does.
        const char* begin = s.c_str() + at;
        char* end = nullptr;
        v.type = Type::number;
        v.number = std::strtod (begin, &end);

        // No characters were read as a number, as for a stray '}' or a lone '-'.
        if (end == begin)
            fail ("unexpected character", at);

        // The offset moves past exactly the characters strtod read.
        at += (size_t) (end - begin);
        return v;
    }
};
