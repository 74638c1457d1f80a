/*
 * Feeds model descriptions to ModelReader and compares the fields it reads, the verdict of check()
 * and the output of a network built from it. Most cases are text passed through readText; a file
 * test covers what can go wrong before there is text to parse. Where weights matter,
 * chainWithVariables supplies the entries, build turns the reader into a network and respond sends
 * one sample through, so the expected output can be worked out by hand from a linear one-channel
 * chain. Expected messages pin down which complaint comes first when a text has several faults.
 * The last test leaves ModelReader aside and measures the memory of the JSON parser on texts that
 * JsonPreScan passes.
 */
#include "model/JsonPreScan.h"
#include "model/ModelChecks.h"
#include "model/ModelReader.h"
#include "support/TestModels.h"

#include "WaveNetModel.h"

#include <gtest/gtest.h>

#include <limits>
#include <malloc.h>

namespace
{
// Hands over the text as a string variant, so the reader parses it as JSON and no file is
// involved.
ModelReader readText(const juce::String& text)
{
    return ModelReader(juce::var(text));
}

// Builds the network a load would build from the description.
WaveNetModel build(const ModelReader& reader)
{
    // The shape given here is a placeholder that setParams replaces with the one read from the
    // description.
    WaveNetModel network("linear", {1});
    network.prepare(16);
    network.setParams(reader.inputChannels, reader.outputChannels, reader.residualChannels,
                      reader.filterWidth, reader.activation, reader.dilations, reader.levelAdjust);
    // Must follow setParams: the weights are handed to layers that have to exist in the described
    // shape first.
    reader.loadVariables(network);
    return network;
}

// Returns the network's output for a single sample. The chain's layers have one weight per array
// and so no history to mix in, which lets a test call this repeatedly on one network and treat the
// results as independent.
float respond(WaveNetModel& network, float x)
{
    float sample = x;
    // There is one channel pointer, used for both input and output, so this fits networks with at
    // most one channel on either side and processes in place.
    float* channels[] = {&sample};
    network.process(channels, channels, 1);
    return sample;
}

// The keys of a one-layer network that loads, to go with the keys a case is about.
const juce::String loadableShape =
    R"("output_channels": 1, "residual_channels": 1, "filter_width": 1, "dilations": [1], "activation": "tanh")";

// The linear one-layer chain of testmodels with its entries replaced by these.
juce::String chainWithVariables(const juce::String& variables)
{
    // The six zeros never reach the network: the text is cut right after the "variables" key, and
    // the new list and closing brace take the place of what followed.
    auto text = testmodels::linearChain(0, 0, 0, 0, 0, 0);
    return text.upToFirstOccurrenceOf("\"variables\":", true, false) + "[" + variables + "]}";
}
} // namespace

TEST(ModelReader, ReadsEveryKeyLenientlyAsTheFilesOutThereExpect)
{
    // Numbers in quotes count as numbers, fractions are cut off rather than rounded (1.9 gives 1,
    // 2.7 gives 2), and the unknown "comment" key is passed over.
    const auto reader = readText(R"({"level_adjust": "2.5", "activation": "gated", "input_channels": "1",
        "output_channels": 1.9, "residual_channels": 10.0, "filter_width": "3", "dilations": ["1", 2.7, 4],
        "comment": {"anything": [1, 2]}})");
    EXPECT_TRUE(reader.check().wasOk()) << reader.check().getErrorMessage();
    EXPECT_EQ(reader.levelAdjust, 2.5f);
    EXPECT_EQ(reader.activation, "gated");
    EXPECT_EQ(reader.inputChannels, 1);
    EXPECT_EQ(reader.outputChannels, 1);
    EXPECT_EQ(reader.residualChannels, 10);
    EXPECT_EQ(reader.filterWidth, 3);
    EXPECT_EQ(reader.dilations, (std::vector<int>{1, 2, 4}));
}

TEST(ModelReader, ReadsAbsentKeysAsZeroOrEmpty)
{
    // One known key is enough to count as a model description, unlike "{}". A "dilations" value of
    // the wrong type is read as an empty list, not reported as an error.
    const auto reader = readText(R"({"dilations": "not a list"})");
    // Several keys are missing here, but check() gives one reason, and the output channels come
    // before the filter width.
    EXPECT_EQ(reader.check().getErrorMessage(),
              "has \"output_channels\": 0, so the network would write no output");
    EXPECT_EQ(reader.levelAdjust, 0.0f);
    EXPECT_EQ(reader.activation, "");
    EXPECT_EQ(reader.inputChannels, 0);
    EXPECT_EQ(reader.outputChannels, 0);
    EXPECT_EQ(reader.residualChannels, 0);
    EXPECT_EQ(reader.filterWidth, 0);
    EXPECT_TRUE(reader.dilations.empty());
}

TEST(ModelReader, HandsEachWeightToTheLayerItsIndexNames)
{
    // Any negative index is the input layer, any index past the residual layers the output layer, and
    // "W"/"b" at a residual layer mean its dilated convolution: y = 5 * (3 * (2x + 1) + 0.5) + 0.25.
    auto network = build(readText(chainWithVariables(R"(
        {"layer_idx": -7, "data": [2], "name": "W"}, {"layer_idx": -1, "data": [1], "name": "b"},
        {"layer_idx": 0, "data": [3], "name": "W"}, {"layer_idx": 0, "data": [0.5], "name": "b"},
        {"layer_idx": 99, "data": [5], "name": "W"}, {"layer_idx": 1, "data": ["0.25"], "name": "b"})")));
    // With x = 0 the chain gives 2 * 0 + 1 = 1, then 3 * 1 + 0.5 = 3.5, then 5 * 3.5 + 0.25 =
    // 17.75. With x = 1 it gives 3, 9.5 and 47.75. Two inputs are needed to tell the weights from
    // the biases: the difference of 30 is 2 * 3 * 5.
    EXPECT_FLOAT_EQ(respond(network, 0.0f), 17.75f);
    EXPECT_FLOAT_EQ(respond(network, 1.0f), 47.75f);
}

TEST(ModelReader, LetsLaterEntriesWinAndIgnoresEntriesThatNameNothing)
{
    // Only the last "W" of each layer stands; a bare number, a name in the wrong case, a name the
    // layer does not have and the input layer's unused output convolution change nothing.
    auto network = build(readText(chainWithVariables(R"(
        {"layer_idx": -1, "data": [9], "name": "W"}, {"layer_idx": -1, "data": [1, 7], "name": "W"},
        {"layer_idx": 0, "data": [1], "name": "W_conv"}, {"layer_idx": 1, "data": [1], "name": "W"},
        12, {"layer_idx": 1, "data": [4], "name": "w"}, {"layer_idx": 1, "data": [4], "name": "gain"},
        {"layer_idx": -1, "data": [4], "name": "W_out"})")));
    // The weights that stand are all 1 and no bias is given, so the input comes back unchanged.
    // Had the first "W" won, the result would be 27; had one of the ignored entries of 4 scaled a
    // layer, it would be 12.
    EXPECT_FLOAT_EQ(respond(network, 3.0f), 3.0f);
}

TEST(ModelReader, RefusesWhatCannotBeAModelAndSaysWhy)
{
    // The brackets alone pass the limit by one, and the object they are placed in adds another
    // level.
    const int tooDeep = ModelLimits::nestingDepth + 1;
    const auto deep = juce::String::repeatedString("[", tooDeep) + juce::String::repeatedString("]", tooDeep);
    const auto deepReason = "nests deeper than " + juce::String(ModelLimits::nestingDepth) + " levels";
    // The cases run from text that is no JSON, through JSON of the wrong kind, to a description
    // whose shape cannot be built. An exponent of eleven digits is refused even inside a string,
    // and activation names are case-sensitive, so "Tanh" is unknown.
    const struct
    {
        const char* what;
        juce::String text;
        // A part of the message is enough here, since the loop looks for it anywhere in the
        // verdict.
        juce::String reason;
    } cases[] = {
        {"empty text", "", "is empty"},
        {"not JSON", "amp = clean", "is not JSON"},
        {"truncated", "{\"activation\": \"gated\"", "is not JSON"},
        {"an array", "[1, 2, 3]", "holds no JSON object"},
        {"an empty object", "{}", "holds no model description"},
        {"an object of other keys", R"({"name": "korvalin", "version": "1.0.0"})",
         "holds no model description"},
        {"deep nesting", "{\"x\": " + deep + "}", deepReason},
        {"a huge integer", "{\"filter_width\": 12345678901234567890123}", "holds a number too long to read"},
        {"a minus sign at the end", "{\"dilations\": [1, -", "a minus sign without a number"},
        {"a minus sign before a word", "{\"filter_width\": - x}", "a minus sign without a number"},
        {"a huge exponent", "{\"level_adjust\": \"1e-12345678901\"}", "holds a number too long to read"},
        {"an unknown activation", R"({"activation": "Tanh", "dilations": [1], "residual_channels": 1})",
         "\"activation\": \"Tanh\", which is no known activation"},
        {"a negative channel count", R"({"input_channels": -1})", "has a shape the network refuses"},
        {"more inputs than channels", R"({"input_channels": 3, "residual_channels": 1, "dilations": [1],
            "filter_width": 1, "activation": "tanh"})",
         "has a shape the network refuses"},
    };
    for (const auto& c : cases)
    {
        const auto verdict = readText(c.text).check();
        EXPECT_TRUE(verdict.failed()) << c.what;
        EXPECT_TRUE(verdict.getErrorMessage().contains(c.reason))
            << c.what << ": " << verdict.getErrorMessage();
    }
}

TEST(ModelReader, RefusesAnIntegerBeyond32BitsWithTheValueAsWritten)
{
    // Each text holds a single key and would also fail for what it lacks. Comparing the whole
    // message shows that the range is checked before the shape, so an oversized value is never
    // reported as a missing or refused one.
    const struct
    {
        juce::String keys;
        juce::String reason;
    } cases[] = {
        // 2^32 + 10 would wrap to 10, 2^31 to a negative number, 2^32 to 0.
        {R"("residual_channels": 4294967306)", R"(has "residual_channels": 4294967306, out of the)"},
        {R"("filter_width": 2147483648)", R"(has "filter_width": 2147483648, out of the)"},
        {R"("input_channels": -2147483649)", R"(has "input_channels": -2147483649, out of the)"},
        {R"("dilations": [1, 4294967296])", R"(has "dilations" entry 1: 4294967296, out of the)"},
        {R"("output_channels": "99999999999")", R"(has "output_channels": "99999999999", out of the)"},
        {R"("output_channels": 3e9)", R"(has "output_channels": 3e+09, out of the)"},
        {R"("residual_channels": "Infinity")", R"(has "residual_channels": "Infinity", out of the)"},
        {R"("variables": [{"layer_idx": 4294967296, "name": "W", "data": [1]}])",
         R"(has "layer_idx" in entry 0 of "variables": 4294967296, out of the)"},
    };
    for (const auto& c : cases)
    {
        const auto verdict = readText("{" + c.keys + "}").check();
        // The value is quoted back in the form it had: a string keeps its quotes, while 3e9 was
        // parsed to a double and is printed as 3e+09.
        EXPECT_EQ(verdict.getErrorMessage(), c.reason + " 32-bit integer range") << c.keys;
    }
    // The range applies after the fraction is cut off, so 2147483647.5 still fits and becomes the
    // largest int. The fields are compared without check(), because this description lacks the
    // keys it would need to pass.
    const auto edges = readText(R"({"filter_width": 2147483647.5, "dilations": [-2147483648]})");
    EXPECT_EQ(edges.filterWidth, 2147483647);
    // The literal 2147483648 is too large for int, so the negated constant has a wider type. The
    // braces accept it because its value is known at compile time and fits.
    EXPECT_EQ(edges.dilations, std::vector<int>{-2147483648});
}

TEST(ModelReader, RefusesTextBeyondTheParsersBoundsAndNamesTheBound)
{
    // Joins count copies of the element into a JSON array, with commas between them and none at
    // the end.
    const auto repeated = [](const juce::String& element, int count)
    {
        juce::StringArray elements;
        for (int i = 0; i < count; ++i)
            elements.add(element);
        return "[" + elements.joinIntoString(",") + "]";
    };
    juce::StringArray keys;
    // Running up to and including the limit makes one key too many.
    for (int k = 0; k <= ModelLimits::keysPerObject; ++k)
        keys.add("\"key" + juce::String(k) + "\": 0");
    // Puts the bulk under a key the format does not know, next to a shape that loads. The bounds
    // must therefore cover the whole text, and a refusal can come only from the bulk.
    const auto withNotes = [](const juce::String& notes)
    { return "{\"notes\": " + notes + ", " + loadableShape + "}"; };
    const auto manyKeys = withNotes("{" + keys.joinIntoString(",") + "}");
    // Two bytes a value: the first value past 4,096 and one per 8 bytes is refused.
    const int values = static_cast<int>(ModelLimits::valuesInAnyFile) * 2;
    const auto manyValues = withNotes(repeated("0", values));
    // Empty arrays spread out so that their values stay within the text's allowance.
    const int containers = static_cast<int>(ModelLimits::containers);
    // The list already holds as many arrays as are allowed in total; the enclosing object, the
    // list itself and "dilations" push the count past the limit. Each element takes 11 bytes with
    // its comma.
    const auto manyContainers = withNotes(repeated("[]        ", containers));
    const struct
    {
        const char* what;
        juce::String text;
        juce::String reason;
    } cases[] = {
        {"keys", manyKeys,
         "has an object with more than " + juce::String(ModelChecks::thousands(ModelLimits::keysPerObject)) +
             " keys"},
        {"values", manyValues, "values, the most a file of its size may hold"},
        {"containers", manyContainers,
         "holds more than " + juce::String(ModelChecks::thousands(ModelLimits::containers)) +
             " objects and arrays"},
    };
    for (const auto& c : cases)
    {
        const auto verdict = readText(c.text).check();
        EXPECT_TRUE(verdict.getErrorMessage().contains(c.reason))
            << c.what << ": " << verdict.getErrorMessage();
    }
    // One key fewer, and a few containers fewer, load.
    keys.remove(0);
    EXPECT_TRUE(readText(withNotes("{" + keys.joinIntoString(",") + "}")).check().wasOk());
    // The margin of ten leaves room for the three containers around the empty arrays.
    EXPECT_TRUE(readText(withNotes(repeated("[]        ", containers - 10))).check().wasOk());
}

TEST(ModelReader, QuotesAtMostAFewDozenCharactersOfWhatTheFileHolds)
{
    // A name this long still fits within the 16 MiB a file may have, so such a message could arise
    // from a real file.
    const std::string name(15'000'000, 'x');
    const auto verdict =
        readText(R"({"activation": ")" + juce::String(name) + R"(", )" +
                 R"("output_channels": 1, "residual_channels": 1, "filter_width": 1, "dilations": [1]})")
            .check();
    // The name is cut after quotedCharacters characters, and the dots go inside the closing quote.
    EXPECT_EQ(verdict.getErrorMessage(), "has \"activation\": \"" +
                                             juce::String(name.substr(0, ModelLimits::quotedCharacters)) +
                                             "...\", which is no known activation");
}

TEST(ModelReader, AcceptsWhatTheNetworkAccepts)
{
    // Leaves a few levels free for the object around the brackets.
    const int deep = ModelLimits::nestingDepth - 4;
    const auto nested = juce::String::repeatedString("[", deep) + juce::String::repeatedString("]", deep);
    // The first text has an empty "variables" list and the second has none at all; neither is
    // needed for a description to pass. An input count of 0.5 is cut to 0, and the level is the
    // largest finite float.
    const juce::String cases[] = {
        "{\"variables\": [], \"notes\": " + nested + ", " + loadableShape + "}",
        // A network that reads no input still writes its biases.
        R"({"level_adjust": 3.4028235e38, "input_channels": 0.5, )" + loadableShape + "}",
    };
    for (const auto& text : cases)
        EXPECT_TRUE(readText(text).check().wasOk())
            << text << ": " << readText(text).check().getErrorMessage();
}

TEST(ModelReader, RefusesFilesItCannotReadOrThatAreTooLarge)
{
    const auto folder = testmodels::temporaryFolder();
    const auto empty = testmodels::writeTemporaryFile("empty.json", "");
    const auto large = folder.getChildFile("large.json");
    {
        // The inner scope closes the stream, so that its buffer is on disk before the reader opens
        // the file.
        juce::FileOutputStream out(large);
        // Blanks before "{}" are valid JSON, so the size, two bytes over the limit, is what the
        // reader meets first.
        out.writeRepeatedByte(' ', ModelLimits::fileBytes);
        out.writeText("{}", false, false, nullptr);
    }
    const struct
    {
        juce::File file;
        // These reasons are compared in full, without any path in them.
        const char* reason;
    } cases[] = {
        {folder.getChildFile("missing.json"), "cannot be read"},
        {folder, "is not a regular file"},
        {empty, "is empty"},
        {large, "is larger than 16 MiB"},
    };
    for (const auto& c : cases)
    {
        const auto verdict = ModelReader(c.file).check();
        EXPECT_TRUE(verdict.failed()) << c.file.getFullPathName();
        EXPECT_EQ(verdict.getErrorMessage(), c.reason) << c.file.getFullPathName();
    }
    // A readable file in the same folder passes, so the refusals above are not caused by the
    // location.
    EXPECT_TRUE(
        ModelReader(testmodels::writeTemporaryFile("good.json", testmodels::identity())).check().wasOk());
}

TEST(ModelReader, RoundsValuesToFloatAsIeeeArithmeticDoes)
{
    // FLT_MAX plus half a unit in its last place, 3.40282357e38, is where rounding reaches infinity.
    constexpr float largest = std::numeric_limits<float>::max();
    const struct
    {
        const char* value;
        float expected;
    } cases[] = {
        {"3.4028235e38", largest},
        {"\"-3.4028235e38\"", -largest},
        {"3.40282356e38", largest},
        {"1e-50", 0.0f},
        {"0.1", 0.1f},
    };
    // Every value is tried in two places, as the level and as a weight, since each has to round in
    // the same way.
    for (const auto& c : cases)
    {
        const auto level =
            readText(juce::String("{\"level_adjust\": ") + c.value + ", " + loadableShape + "}");
        EXPECT_TRUE(level.check().wasOk()) << c.value << ": " << level.check().getErrorMessage();
        // The comparison is exact: a result one unit off in the last place would fail.
        // 3.40282356e38 lies just below the turning point and so gives the largest float, while
        // 1e-50 is below the smallest float and gives zero.
        EXPECT_EQ(level.levelAdjust, c.expected) << c.value;

        // The value is the output layer's bias. With weights of 1 and an input of 0 nothing else
        // adds to the output, so the response is the converted value itself.
        auto network = build(readText(chainWithVariables(
            juce::String(
                R"({"layer_idx": -1, "data": [1], "name": "W"}, {"layer_idx": 1, "data": [1], "name": "W"},
                            {"layer_idx": 0, "data": [1], "name": "W"}, {"layer_idx": 1, "data": [)") +
            c.value + R"(], "name": "b"})")));
        EXPECT_EQ(respond(network, 0.0f), c.expected) << c.value;
    }
}

TEST(ModelReader, RefusesAValueThatIsNotAFiniteFloatWhereALayerTakesItAndSaysWhatItIs)
{
    // Strings are read from their exact decimal value: a million digits are far beyond the float range.
    const std::string millionDigits = "\"" + std::string(1000000, '1') + "\"";
    // Three kinds of reason are told apart: text that is no number, a written infinity, and a
    // finite number too large for a float. 1e400 belongs to the last kind, although it does not
    // fit a double either.
    const struct
    {
        std::string value;
        const char* what;
    } cases[] = {
        {"\"nan\"", "not a number"},
        {"\"holds no number\"", "not a number"},
        {"\"inf\"", "infinite"},
        {"\"-inf\"", "infinite"},
        {"\"Infinity\"", "infinite"},
        {"1e39", "out of the float range"},
        {"\"1e39\"", "out of the float range"},
        {"1e400", "out of the float range"},
        {"-1e400", "out of the float range"},
        {"3.40282357e38", "out of the float range"},
        {millionDigits, "out of the float range"},
    };
    for (const auto& c : cases)
    {
        const juce::String value(c.value);
        // The level is reported even though the output channels and other keys are missing, so it
        // is checked before the shape.
        const auto level = readText(R"({"dilations": [], "level_adjust": )" + value + "}");
        EXPECT_EQ(level.check().getErrorMessage(), juce::String("has a \"level_adjust\" that is ") + c.what)
            << c.value.substr(0, 20);

        // The valid entry in front moves the bad one to index 1, which shows that the message
        // counts entries, and the values within them, from zero.
        const auto weight = readText(
            chainWithVariables(R"({"layer_idx": -1, "data": [1], "name": "W"}, {"layer_idx": 0, "data": [)" +
                               value + R"(], "name": "W_conv"})"));
        EXPECT_EQ(weight.check().getErrorMessage(),
                  juce::String("has a weight that is ") + c.what +
                      " (value 0 of \"W_conv\" in entry 1 of \"variables\")")
            << c.value.substr(0, 20);
    }
}

TEST(ModelReader, IgnoresValuesThatNoLayerTakesWhateverTheyHold)
{
    // Past a layer's count (the one-channel chain's layers take one value per array), under a name no
    // layer takes, in a name's wrong case, and under a key the format does not know.
    const auto text = chainWithVariables(R"(
        {"layer_idx": -1, "data": [2, 1e39], "name": "W"}, {"layer_idx": 0, "data": [3, "nan"], "name": "W_conv"},
        {"layer_idx": 1, "data": [5, "Infinity", 1e400], "name": "W"},
        {"layer_idx": 0, "data": [1e39], "name": "comment"}, {"layer_idx": 0, "data": ["nan"], "name": "w"},
        {"layer_idx": -1, "data": [1, 1e39], "name": "b_out"})");
    // Dropping the closing brace lets further top-level keys be appended to the chain before the
    // object is closed again.
    const auto reader =
        readText(text.dropLastCharacters(1) + R"(, "comment": 1e39, "notes": {"data": ["nan"]}})");
    ASSERT_TRUE(reader.check().wasOk()) << reader.check().getErrorMessage();
    auto network = build(reader);
    // What remains is 1 * 2 * 3 * 5, the first value of each array a layer takes.
    EXPECT_FLOAT_EQ(respond(network, 1.0f), 30.0f);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Left out under the address and thread sanitizers, which replace the allocator whose counters are
// read here.
TEST(ModelReader, ParsesAnyTextItsBoundsPassWithinTheStatedMemory)
{
    // Texts of about 1 MB made of what costs the parser most for its size, as many as the bounds allow:
    // short strings, numbers, small arrays, objects of many keys.
    const auto filled = [](const std::string& element, long long count, const std::string& last)
    {
        std::string text = "[";
        for (long long i = 0; i < count; ++i)
            text += element;
        return text + last + "]";
    };
    // Fills an element up with blanks until it takes bytesPerValue bytes for each value in it.
    // This keeps the text within its allowance while holding as many values as it can.
    const auto perValue = [](const std::string& element, int values)
    {
        // The sizes are unsigned, so an element already longer than its share must not be
        // subtracted from the padding.
        const auto padding = static_cast<std::size_t>(values * ModelLimits::bytesPerValue);
        return element + std::string(padding > element.size() ? padding - element.size() : 0, ' ');
    };
    std::string manyKeys = "{";
    // Starts at 1 because the "end" key added afterwards completes the permitted number of keys
    // and closes the object without a trailing comma.
    for (int k = 1; k < ModelLimits::keysPerObject; ++k)
        manyKeys += perValue("\"" + std::to_string(k) + "\":0,", 2);
    manyKeys += "\"end\":0},";
    const long long scalars = 1 << 17;
    const std::string texts[] = {
        filled(perValue("\"a\",", 1), scalars, "0"),
        filled(perValue("0,", 1), scalars, "0"),
        filled(perValue("[0],", 2), ModelLimits::containers - 2, "0"),
        filled(manyKeys, 60, "0"),
    };
    for (const auto& text : texts)
    {
        const juce::String json(text);
        // The memory bound is promised just for texts that pass the scan, so a text refused here
        // would make the measurement meaningless.
        ASSERT_TRUE(JsonPreScan::check(json).wasOk()) << JsonPreScan::check(json).getErrorMessage();
        // Taken after json was built, so the text's own copy does not count towards the parser's
        // use.
        const auto before = ::mallinfo2();
        juce::var document;
        ASSERT_TRUE(juce::JSON::parse(json, document).wasOk());
        // The document must still be alive at this point, as its memory is what is being measured.
        const auto after = ::mallinfo2();
        // Large blocks are mapped separately and appear in hblkhd, not uordblks, so both are
        // added. Converting before subtracting keeps a decrease from wrapping around.
        const double used = static_cast<double>(after.uordblks + after.hblkhd) -
                            static_cast<double>(before.uordblks + before.hblkhd);
        EXPECT_LE(used, ModelLimits::parseMemoryPerTextByte * static_cast<double>(text.size()) +
                            ModelLimits::parseMemoryBeyondThatBytes)
            << text.substr(0, 16) << ": " << used / static_cast<double>(text.size()) << " bytes per byte";
    }
}
#endif
