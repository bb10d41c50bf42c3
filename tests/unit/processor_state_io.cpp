// Saving and restoring the parameter values, the saved block's layout, and the
// change counter that tells the editor to re-send the state.
#include "ProcessorTestSupport.h"

#include "processor/StateText.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

using namespace tavlo_test;

namespace
{
    using Values = std::array<float, Param::count>;

    // The raw value of every parameter in index order; two such arrays compare equal only if every
    // value matches exactly.
    Values valuesOf (const TavloProcessor& processor)
    {
        Values v {};
        for (int i = 0; i < Param::count; ++i)
            v[(size_t) i] = rawValue (processor, i);
        return v;
    }

    // A value other than the default for every parameter, "damp" switched on.
    void setDistinctValues (TavloProcessor& processor)
    {
        for (int i = 0; i < Param::count; ++i)
        {
            const auto& spec = kParameterSpecs[i];
            // Each parameter other than damp is set 37 % of the way from its minimum to its
            // maximum.
            setParameter (processor, i, i == Param::damp ? 1.0f : (float) (spec.min + (spec.max - spec.min) * 0.37));
        }
    }

    juce::MemoryBlock saved (TavloProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    juce::uint32 lengthField (const juce::MemoryBlock& block)
    {
        // Bytes 4 to 7 of the block, after the four-byte magic, read as a little-endian length.
        return juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + 4);
    }

    juce::String textOf (const juce::MemoryBlock& block)
    {
        // The text starts at byte 8 and runs for as many bytes as the length field names.
        return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) lengthField (block));
    }

    juce::MemoryBlock blockWithText (const juce::String& text)
    {
        // The text is parsed and written back through JUCE, so it must be XML that parses, since
        // the result is dereferenced.
        auto xml = juce::parseXML (text);
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
        return block;
    }

    // Builds the wrapper by hand so the text reaches the restore byte for byte, with no parse or
    // rewrite: the magic, a little-endian length, the text and a zero byte, 9 + text.size() bytes
    // in all.
    juce::MemoryBlock blockWithRawText (const std::string& text)
    {
        juce::MemoryBlock block;
        // The length is stored little-endian whatever the host byte order.
        const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) text.size());
        block.append ("VC2!", 4);
        block.append (&length, 4);
        block.append (text.data(), text.size());
        block.append ("", 1);
        return block;
    }

    std::string repeated (const std::string& piece, int times)
    {
        std::string out;
        for (int i = 0; i < times; ++i)
            out += piece;
        return out;
    }

    struct StateFixture : testing::Test
    {
        void SetUp() override
        {
            processor = makeProcessor();
            setDistinctValues (*processor);
            // Every fixture test starts from the distinct values, with before as the snapshot that
            // each refusal is checked against.
            before = valuesOf (*processor);
        }

        // A refused block leaves every value and adds exactly 1 to the counter.
        void restoreExpectingNoChange (const void* data, int size)
        {
            const int version = processor->stateVersion.load();
            processor->setStateInformation (data, size);
            EXPECT_EQ (valuesOf (*processor), before);
            // The call itself counts once even when it restores nothing.
            EXPECT_EQ (processor->stateVersion.load(), version + 1);
        }

        // Back to the distinct values, then the text restored in a block of its own.
        void restoreText (const std::string& text)
        {
            // Resetting first means every case in a loop starts from the same values.
            setDistinctValues (*processor);
            const auto block = blockWithRawText (text);
            processor->setStateInformation (block.getData(), (int) block.getSize());
        }

        std::unique_ptr<TavloProcessor> processor;
        Values before {};
    };
}

TEST (ProcessorState, SavedBlockHasTheBinaryWrapperAroundOneLineOfXml)
{
    auto processor = makeProcessor();
    const auto block = saved (*processor);
    const auto* bytes = static_cast<const char*> (block.getData());

    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    // Four bytes of magic, four of length and one trailing zero: the length is the block size
    // minus 9.
    EXPECT_EQ (lengthField (block), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto text = textOf (block);
    EXPECT_FALSE (text.containsChar ('\n'));
    EXPECT_FALSE (text.containsChar ('\r'));
    // The declaration and the root are joined by a space rather than a line break.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <TAVLO"));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "TAVLO");
    // One PARAM child per parameter, each with only id and value.
    EXPECT_EQ (xml->getNumChildElements(), Param::count);

    for (const auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_EQ (child->getNumAttributes(), 2);
        EXPECT_TRUE (child->hasAttribute ("id"));
        EXPECT_TRUE (child->hasAttribute ("value"));
        EXPECT_EQ (child->getNumChildElements(), 0);
    }

    // Every known id appears, so a restore can find each of them.
    for (const auto& spec : kParameterSpecs)
        EXPECT_NE (xml->getChildByAttribute ("id", spec.id), nullptr) << spec.id;
}

TEST (ProcessorState, RoundTripBringsBackAllSixteenValues)
{
    auto source = makeProcessor();
    setDistinctValues (*source);
    const auto values = valuesOf (*source);
    const auto block = saved (*source);

    auto fresh = makeProcessor();
    // A fresh processor takes every saved value, damp included.
    fresh->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (valuesOf (*fresh), values);
    EXPECT_EQ (rawValue (*fresh, Param::damp), 1.0f);

    // The source is moved to defaults, so restoring into it must bring all sixteen back.
    for (int i = 0; i < Param::count; ++i)
        setParameter (*source, i, (float) kParameterSpecs[i].defaultValue);

    source->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (valuesOf (*source), values);
}

TEST_F (StateFixture, RefusedBlocksChangeNothingButTheCounter)
{
    const auto good = saved (*makeProcessor());   // defaults, which would change everything

    auto withLength = [&] (juce::int32 length)
    {
        juce::MemoryBlock b (good);
        // The length is written as an unsigned little-endian field, so -20 becomes 4294967276.
        const auto le = juce::ByteOrder::swapIfBigEndian ((juce::uint32) length);
        std::memcpy (static_cast<char*> (b.getData()) + 4, &le, 4);
        return b;
    };

    juce::MemoryBlock wrongMagic (good);
    // The last magic byte is changed, so the header no longer reads VC2!.
    static_cast<char*> (wrongMagic.getData())[3] = '?';

    juce::MemoryBlock notXml (good);
    // Every text byte, from byte 8 up to but not including the trailing zero, becomes 'x'.
    std::memset (static_cast<char*> (notXml.getData()) + 8, 'x', notXml.getSize() - 9);

    // A lead byte whose continuation is missing, in place of the last '>'.
    juce::MemoryBlock badUtf8 (good);
    static_cast<juce::uint8*> (badUtf8.getData())[badUtf8.getSize() - 2] = 0xF0;

    const auto zeroLength = withLength (0);
    const auto negativeLength = withLength (-20);
    const auto otherRoot = blockWithText (textOf (good).replace ("TAVLO", "OTHER"));

    struct Case
    {
        const char* name;
        const void* data;
        int size;
    };
    // Null data, a size of zero or below, and a block of only the eight header bytes are all
    // refused, just like malformed content.
    const Case cases[] = {
        { "empty", good.getData(), 0 },
        { "null", nullptr, 100 },
        { "negative size", good.getData(), -1 },
        { "header only", good.getData(), 8 },
        { "other magic number", wrongMagic.getData(), (int) wrongMagic.getSize() },
        { "length 0", zeroLength.getData(), (int) zeroLength.getSize() },
        { "negative length", negativeLength.getData(), (int) negativeLength.getSize() },
        { "text that is no XML", notXml.getData(), (int) notXml.getSize() },
        { "malformed UTF-8", badUtf8.getData(), (int) badUtf8.getSize() },
        { "other root element", otherRoot.getData(), (int) otherRoot.getSize() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case is checked against the same fixture snapshot; a refused restore leaves it
        // intact for the next case.
        restoreExpectingNoChange (c.data, c.size);
    }
}

TEST_F (StateFixture, RootNameIsMatchedWithoutRegardToCase)
{
    auto source = makeProcessor();
    const auto defaults = valuesOf (*source);
    // JUCE writes out the renamed root, which the restore accepts despite its changed case.
    const auto block = blockWithText (textOf (saved (*source)).replace ("TAVLO", "tavlo"));

    processor->setStateInformation (block.getData(), (int) block.getSize());
    // All values become the saved defaults.
    EXPECT_EQ (valuesOf (*processor), defaults);

    // The tree keeps its own name: the next save still writes "TAVLO".
    EXPECT_TRUE (textOf (saved (*processor)).contains ("<TAVLO>"));
}

TEST_F (StateFixture, LengthBeyondTheBlockIsCutAtItsEnd)
{
    auto source = makeProcessor();
    auto block = saved (*source);
    // The length field claims four times the block's size; the restore reads only up to the end of
    // the block.
    const auto le = juce::ByteOrder::swapIfBigEndian ((juce::uint32) block.getSize() * 4);
    std::memcpy (static_cast<char*> (block.getData()) + 4, &le, 4);

    processor->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (valuesOf (*processor), valuesOf (*source));
}

TEST_F (StateFixture, TruncatedBlocksNeverResetValues)
{
    auto source = makeProcessor();
    const auto restored = valuesOf (*source);
    const auto block = saved (*source);
    // The byte offset just past the last "/>", which ends the last PARAM: 8 header bytes, plus its
    // index in the text, plus those two characters.
    const int lastChildEnd = 8 + textOf (block).lastIndexOf ("/>") + 2;

    for (int size = 0; size <= (int) block.getSize(); ++size)
    {
        SCOPED_TRACE (size);
        setDistinctValues (*processor);
        const int version = processor->stateVersion.load();

        processor->setStateInformation (block.getData(), size);

        // A cut before the last value changes nothing; one in the closing tag either
        // nothing or everything (JUCE's parser forgives part of that tag).
        const auto now = valuesOf (*processor);

        if (size < lastChildEnd)
        {
            EXPECT_EQ (now, before);
        }
        else
        {
            EXPECT_TRUE (now == before || now == restored);
        }

        // A size that drops only the trailing zero, or nothing at all, restores every value.
        if (size >= (int) block.getSize() - 1)
        {
            EXPECT_EQ (now, restored);
        }

        int changed = 0;
        for (size_t i = 0; i < now.size(); ++i)
            changed += now[i] != before[i] ? 1 : 0;

        // The counter rises once per call and once more for each value the call changed.
        EXPECT_EQ (processor->stateVersion.load(), version + 1 + changed);
    }
}

TEST_F (StateFixture, ParametersMissingFromTheDocumentKeepTheirValues)
{
    // The vol element has no value attribute, so vol keeps its value and only wet moves.
    const auto block = blockWithText ("<TAVLO><PARAM id=\"wet\" value=\"0.9\"/><PARAM id=\"vol\"/></TAVLO>");
    processor->setStateInformation (block.getData(), (int) block.getSize());

    auto expected = before;
    expected[Param::wet] = 0.9f;
    EXPECT_EQ (valuesOf (*processor), expected);
}

TEST_F (StateFixture, RandomBytesAreSurvived)
{
    // The seed is fixed, so every run tries the same 400 corruptions.
    std::mt19937 random (7);
    const auto good = saved (*processor);

    for (int round = 0; round < 400; ++round)
    {
        juce::MemoryBlock block (good);
        auto* bytes = static_cast<juce::uint8*> (block.getData());
        // Between 1 and 40 bytes are overwritten per round.
        const int flips = 1 + (int) (random() % 40);

        for (int k = 0; k < flips; ++k)
            bytes[8 + random() % (block.getSize() - 8)] = (juce::uint8) random();

        if (round % 4 == 0)   // some with no header at all
            for (size_t k = 0; k < block.getSize(); ++k)
                bytes[k] = (juce::uint8) random();

        const int version = processor->stateVersion.load();
        // The size passed is random too, anywhere from 0 up to the whole block.
        processor->setStateInformation (block.getData(), (int) (random() % (block.getSize() + 1)));
        // Accepted or not, each call counts at least once.
        EXPECT_GE (processor->stateVersion.load(), version + 1);

        for (int i = 0; i < Param::count; ++i)
        {
            const float v = rawValue (*processor, i);
            // Whatever was accepted, each value stays inside its parameter's range.
            EXPECT_TRUE (v >= (float) kParameterSpecs[i].min && v <= (float) kParameterSpecs[i].max) << v;
        }
    }
}

TEST_F (StateFixture, ValuesThatAreNoFiniteNumberKeepTheCurrentOne)
{
    auto text = textOf (saved (*processor));
    auto xml = juce::parseXML (text);
    // The saved text already holds the before values, so only the two non-finite ones could move
    // anything, and they keep the current values.
    xml->getChildByAttribute ("id", "bright")->setAttribute ("value", "nan");
    xml->getChildByAttribute ("id", "tuneA")->setAttribute ("value", "-inf");
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);

    processor->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (valuesOf (*processor), before);
}

TEST (ProcessorStateVersion, CountsEveryChangeAndEveryRestore)
{
    auto processor = std::make_unique<TavloProcessor>();
    EXPECT_EQ (processor->stateVersion.load(), 1);

    saved (*processor);
    // Saving reads the state and does not count.
    EXPECT_EQ (processor->stateVersion.load(), 1);

    setParameter (*processor, Param::wet, 0.8f);
    // Each parameter change adds one.
    EXPECT_EQ (processor->stateVersion.load(), 2);

    // A restore that changes one value: one for the change, one for the call.
    const auto block = saved (*processor);
    setParameter (*processor, Param::wet, 0.1f);
    const int version = processor->stateVersion.load();
    processor->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (processor->stateVersion.load(), version + 2);

    // A restore that changes nothing still counts once.
    processor->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (processor->stateVersion.load(), version + 3);
}

// Texts that JUCE's XML parser loops forever on or recurses without bound on, and the
// other forms that a state never takes: each is refused before anything parses it.
TEST_F (StateFixture, HostileTextIsRefusedWithoutParsing)
{
    const auto goodText = textOf (saved (*makeProcessor())).toStdString();
    // The closing tag's 8 characters are cut and 17,000 spaces inserted before it is put back, so
    // the text is still well-formed but too long to accept.
    const std::string padded = goodText.substr (0, goodText.size() - 8) + repeated (" ", 17000) + "</TAVLO>";

    struct Case
    {
        const char* name;
        std::string text;
    };
    // Each text is refused outright: no value moves and the counter rises by one.
    const Case cases[] = {
        { "processing instruction inside an element", "<a><?x?>b" },
        { "processing instruction inside the root", "<TAVLO><PARAM id=\"wet\" value=\"0.9\"/><?pi?>x</TAVLO>" },
        { "self-referencing entity", "<!DOCTYPE a [<!ENTITY a \"&.a;\">]><a>&a;</a>" },
        { "DOCTYPE before the root", "<!DOCTYPE TAVLO><TAVLO><PARAM id=\"wet\" value=\"0.9\"/></TAVLO>" },
        { "entity reference", "<TAVLO><PARAM id=\"wet\" value=\"0.9\"/>&x;</TAVLO>" },
        { "CDATA section", "<TAVLO><![CDATA[x]]><PARAM id=\"wet\" value=\"0.9\"/></TAVLO>" },
        { "nesting 50,000 deep", repeated ("<a>", 50000) },
        { "nesting 50,000 deep inside another child", "<TAVLO><PARAM id=\"wet\" value=\"0.9\"/>" + repeated ("<a>", 50000) },
        { "a tree deeper than any state inside another child",
          "<TAVLO><PARAM id=\"wet\" value=\"0.9\"/>" + repeated ("<a>", StateText::kMaxDepth) + repeated ("</a>", StateText::kMaxDepth) + "</TAVLO>" },
        { "a PARAM holding an element", "<TAVLO><PARAM id=\"wet\" value=\"0.9\"><a/></PARAM></TAVLO>" },
        { "processing instruction after the root", "<TAVLO><PARAM id=\"wet\" value=\"0.9\"/></TAVLO><?pi?>" },
        { "comment that never closes inside the root", "<TAVLO><PARAM id=\"wet\" value=\"0.9\"/><!-- </TAVLO>" },
        { "comment that never closes before the root", "<!-- <TAVLO><PARAM id=\"wet\" value=\"0.9\"/></TAVLO>" },
        { "text larger than any state", padded },
        { "bytes outside printable ASCII", "<TAVLO><PARAM id=\"wet\" value=\"0.9\"/>\xc3\xa9</TAVLO>" },
        { "unclosed root", "<TAVLO><PARAM id=\"wet\" value=\"0.9\"/>" },
        { "mismatched closing tag", "<TAVLO><PARAM id=\"wet\" value=\"0.9\"></PARAMS></TAVLO>" },
        { "unquoted attribute", "<TAVLO><PARAM id=wet value=\"0.9\"/></TAVLO>" },
        { "content after the root", "<TAVLO><PARAM id=\"wet\" value=\"0.9\"/></TAVLO><TAVLO/>" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto block = blockWithRawText (c.text);
        // Each text goes in through a hand-built block, so JUCE's parser and writer never see it
        // first.
        restoreExpectingNoChange (block.getData(), (int) block.getSize());
    }
}

// Each known id is taken once, from the first PARAM child that carries it, and from its
// first "value" attribute; a value that is no finite number keeps the current one, a
// finite one is clamped into the range.
TEST_F (StateFixture, EachIdIsTakenOnceFromItsFirstParam)
{
    struct Case
    {
        const char* name;
        const char* text;
        int index;
        float expected;
    };
    // An expected value of -1 means the current value stays; otherwise it is the value restored.
    const Case cases[] = {
        { "later NaN of the same id", "<TAVLO><PARAM id=\"wet\" value=\"0.9\"/><PARAM id=\"wet\" value=\"nan\"/></TAVLO>", Param::wet, 0.9f },
        { "later value of the same id", "<TAVLO><PARAM id=\"wet\" value=\"nan\"/><PARAM id=\"wet\" value=\"0.9\"/></TAVLO>", Param::wet, -1.0f },
        { "another tag with the id", "<TAVLO><PARAM id=\"wet\" value=\"0.9\"/><X id=\"wet\" value=\"nan\"/></TAVLO>", Param::wet, 0.9f },
        { "only another tag with the id", "<TAVLO><X id=\"size\" value=\"0.9\"/></TAVLO>", Param::size, -1.0f },
        { "repeated value attribute", "<TAVLO><PARAM id=\"decay\" value=\"0.3\" value=\"2\"/></TAVLO>", Param::decay, 0.3f },
        { "above the range", "<TAVLO><PARAM id=\"tuneA\" value=\"500\"/></TAVLO>", Param::tuneA, 466.0f },
        { "below the range", "<TAVLO><PARAM id=\"decay\" value=\"-3\"/></TAVLO>", Param::decay, 0.25f },
        { "huge exponent", "<TAVLO><PARAM id=\"size\" value=\"1e4294967356\"/></TAVLO>", Param::size, -1.0f },
        { "infinite after rounding", "<TAVLO><PARAM id=\"size\" value=\"1e999\"/></TAVLO>", Param::size, -1.0f },
        { "long digit run", "<TAVLO><PARAM id=\"tuneA\" value=\"99999999999999999999999999999999999999\"/></TAVLO>", Param::tuneA, 466.0f },
        { "not a plain number", "<TAVLO><PARAM id=\"wet\" value=\" 0.9\"/></TAVLO>", Param::wet, -1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        restoreText (c.text);

        auto expected = before;
        if (c.expected >= 0.0f)
            expected[(size_t) c.index] = c.expected;
        EXPECT_EQ (valuesOf (*processor), expected);

        // What was restored is what the next save writes.
        const auto again = saved (*processor);
        processor->setStateInformation (again.getData(), (int) again.getSize());
        EXPECT_EQ (valuesOf (*processor), expected);
    }
}

TEST_F (StateFixture, NothingButTheSixteenValuesIsCopied)
{
    // The prolog, the root attribute, the unknown child, the unknown id, the extra attribute, the
    // text and the character references are all left uncopied.
    const auto block = blockWithRawText ("<?xml version=\"1.0\"?><?other?> <TAVLO extra=\"1\"><PARAM id=\"wet\" value=\"0.9\" extra=\"2\"/>"
                                         "<OTHER id=\"x\"/><PARAM id=\"unknown\" value=\"1\"/>text &amp; &#65;</TAVLO>");
    processor->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FLOAT_EQ (rawValue (*processor, Param::wet), 0.9f);

    const auto xml = juce::parseXML (textOf (saved (*processor)));
    ASSERT_NE (xml, nullptr);
    // The next save writes a root with no attributes and exactly count PARAM children of two
    // attributes each, so none of the extras survived.
    EXPECT_EQ (xml->getNumAttributes(), 0);
    EXPECT_EQ (xml->getNumChildElements(), Param::count);

    for (const auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_EQ (child->getNumAttributes(), 2);
    }
}

// A NaN that once got past the restore stayed in the filters; now none gets that far.
TEST_F (StateFixture, RestoredRoomValuesKeepTheSoundFinite)
{
    auto player = makeProcessor();
    // Wet gets 0.3 from its first PARAM and size gets 0.5; the NaN in the later PARAM and the one
    // in the X element are not taken.
    const auto block = blockWithRawText ("<TAVLO><PARAM id=\"wet\" value=\"0.3\"/><PARAM id=\"wet\" value=\"nan\"/>"
                                         "<PARAM id=\"size\" value=\"0.5\"/><X id=\"size\" value=\"nan\"/></TAVLO>");
    player->setStateInformation (block.getData(), (int) block.getSize());
    // Preparing after the restore builds the room from the restored size before any sound is made.
    player->prepareToPlay (48000.0, 512);

    auto midi = midiAt (juce::MidiMessage::noteOn (1, 60, 0.9f), 0);
    // A note at the first sample and eight more blocks must all stay within the ceiling.
    EXPECT_TRUE (allWithinCeiling (runBlock (*player, 512, midi)));
    for (int b = 0; b < 8; ++b)
        EXPECT_TRUE (allWithinCeiling (runBlock (*player, 512)));
}

// Comments and children that the processor does not know are skipped as JUCE's parser
// skips them, and the values around them restore.
TEST_F (StateFixture, CommentsAndUnknownTreesAreSkipped)
{
    const std::string wet = "<PARAM id=\"wet\" value=\"0.9\"/>";
    // Inside TAVLO and EXTRA, kMaxDepth - 2 nested elements bring the depth to exactly kMaxDepth;
    // the refused case nests kMaxDepth elements under TAVLO, one level deeper.
    const std::string deepest = repeated ("<a>", StateText::kMaxDepth - 2) + repeated ("</a>", StateText::kMaxDepth - 2);

    struct Case
    {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        { "comment in the prolog", "<?xml version=\"1.0\"?> <!-- saved --> <TAVLO>" + wet + "</TAVLO>" },
        { "comment before the declaration", "<!-- saved --><?xml version=\"1.0\"?><TAVLO>" + wet + "</TAVLO>" },
        { "comment between children", "<TAVLO><!-- first -->" + wet + "<!-- last --></TAVLO>" },
        { "comment inside text", "<TAVLO>a<!-- b -->c" + wet + "</TAVLO>" },
        { "comment after the root", "<TAVLO>" + wet + "</TAVLO> <!-- end -->\n" },
        { "markup inside a comment", "<TAVLO><!-- <PARAM id=\"wet\" value=\"0.1\"/> <?pi?> <![CDATA[ &x; -->" + wet + "</TAVLO>" },
        { "another child with children", "<TAVLO><EXTRA a=\"1\"><ITEM><X b=\"2\"/>text</ITEM></EXTRA>" + wet + "</TAVLO>" },
        { "a PARAM inside another child", "<TAVLO>" + wet + "<EXTRA><PARAM id=\"wet\" value=\"0.1\"/></EXTRA></TAVLO>" },
        { "a tree as deep as a state may nest", "<TAVLO><EXTRA>" + deepest + "</EXTRA>" + wet + "</TAVLO>" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        restoreText (c.text);

        auto expected = before;
        // Every case, whatever it skips, must restore wet to 0.9 and leave the rest alone.
        expected[Param::wet] = 0.9f;
        EXPECT_EQ (valuesOf (*processor), expected);
    }
}

// The bound is on the text that the length field names: what follows it in the block,
// JUCE's own trailer or anything else, does not count.
TEST_F (StateFixture, TextIsBoundedNotTheBlock)
{
    auto source = makeProcessor();
    // The values expected whenever a grown block restores.
    const auto defaults = valuesOf (*source);
    const auto good = saved (*source);
    // The saved block must fit well under 20,000 bytes for the growth below to make sense.
    ASSERT_LT (good.getSize(), 1000u);

    // The saved block grown to 20,000 bytes with 'x', its length field set; the zero
    // byte after its text kept or overwritten.
    auto grown = [&] (juce::uint32 length, bool keepZero)
    {
        constexpr size_t size = 20000;
        juce::MemoryBlock block (good);
        block.setSize (size, false);
        auto* bytes = static_cast<char*> (block.getData());
        // With keepZero, the saved block's final zero byte stays where the text ends; without it,
        // that byte also becomes 'x'.
        const auto textEnd = good.getSize() - (keepZero ? 0 : 1);
        std::memset (bytes + textEnd, 'x', size - textEnd);
        const auto le = juce::ByteOrder::swapIfBigEndian (length);
        std::memcpy (bytes + 4, &le, 4);
        return block;
    };

    // The block size minus the 8-byte header and the trailing zero.
    const auto textLength = (juce::uint32) good.getSize() - 9;
    // 19,992: every byte after the header.
    const auto wholeBlock = (juce::uint32) 20000 - 8;

    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
        bool restores;
    };
    const Case cases[] = {
        { "the saved text in a 20,000-byte block", grown (textLength, true), true },
        { "a length field naming the whole block, the text ended by its zero byte", grown (wholeBlock, true), true },
        { "a text as long as the whole block", grown (wholeBlock, false), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setDistinctValues (*processor);
        processor->setStateInformation (c.block.getData(), (int) c.block.getSize());
        // The third case has a 19,992-byte text with no zero byte to end it, above the bound, so
        // its values stay as before; the other two load the defaults.
        EXPECT_EQ (valuesOf (*processor), c.restores ? defaults : before);
    }
}
