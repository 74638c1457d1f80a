/*
 * Loads model files through the processor and checks what it does with good, malformed and costly
 * ones. Most refusals go through expectRefusedWhileTheModelPlaysOn, which loads the file into one
 * of two equal amplifiers and then demands identical samples from both. That comparison holds only
 * while both have played the same number of blocks, because the input depends on the block number
 * alone. The remaining tests cover successful loads, output that must stay finite, and a reading
 * that runs out of memory in a forked child.
 */
#include "model/ModelLimits.h"
#include "model/ModelReader.h"
#include "processor/RoziVudIrAudioProcessor.h"
#include "support/TestModels.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

namespace
{
constexpr int blockSize = 256;

// Time runs on from block to block: block 1 starts at sample 256, or about 5.3 ms. The result
// depends only on the block number, so two amplifiers get the same input, and its peak stays below
// 0.3 x 1.5 = 0.45.
juce::AudioBuffer<float> guitarLikeBlock(int block)
{
    juce::AudioBuffer<float> buffer(2, blockSize);
    for (int i = 0; i < blockSize; ++i)
    {
        const double t = (block * blockSize + i) / 48000.0;
        const auto value = static_cast<float>(
            0.3 * std::exp(-3.0 * t) *
            (std::sin(2 * 3.14159265 * 110 * t) + 0.5 * std::sin(2 * 3.14159265 * 220 * t)));
        buffer.setSample(0, i, value);
        buffer.setSample(1, i, value);
    }
    return buffer;
}

void setChannel(RoziVudIrAudioProcessor& processor, int channel)
{
    // Reads all settings and writes them back with one field changed, so the other controls keep
    // their values.
    auto settings = processor.panelSettings();
    settings.ampChannel = channel;
    processor.applyPanel(settings);
}

// A prepared processor with its own position in the test signal. Two of these stay comparable as
// long as play() has been called equally often on each.
struct Amp
{
    RoziVudIrAudioProcessor processor;
    juce::MidiBuffer midi;
    int block = 0;

    Amp() { processor.prepareToPlay(44100.0, blockSize); }

    juce::AudioBuffer<float> play()
    {
        // The counter moves after its value is used, so between calls block is the number of the
        // input that comes next. The processor then overwrites this buffer with its output.
        auto buffer = guitarLikeBlock(block++);
        processor.processBlock(buffer, midi);
        return buffer;
    }
};

// Compares the left channel exactly, with no tolerance. A NaN differs even from itself, so it
// counts as a difference. The second buffer must be at least as long as the first.
bool sameAudio(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int i = 0; i < a.getNumSamples(); ++i)
        if (a.getSample(0, i) != b.getSample(0, i))
            return false;
    return true;
}

bool allFinite(const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (!std::isfinite(buffer.getSample(c, i)))
                return false;
    return true;
}

// Loads on a thread of its own, so that a load that hangs fails the test instead of stalling it: after
// ten seconds a writer opens the file (a FIFO's open returns then) and the load is reported as hung.
juce::Result loadWithoutHanging(RoziVudIrAudioProcessor& processor, const juce::File& file)
{
    // The lambda holds references to the caller's processor and file, so neither return below may
    // be reached before the load has ended.
    auto load = std::async(std::launch::async, [&] { return processor.loadToneFile(file); });
    if (load.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
        return load.get();
    // With O_NONBLOCK this open fails at once when a FIFO has no reader, so the rescue cannot hang
    // in turn. Without O_CREAT it makes no file where there is none.
    const int writer = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0)
        ::close(writer);
    // Waits for the released load to finish with the processor; its own verdict is dropped,
    // because ten seconds already count as a failure.
    load.wait();
    return juce::Result::fail("hung for ten seconds");
}

// A refused file changes nothing: the network is not rebuilt and its memories carry on, so the stream
// continues unbroken, just as an amplifier's that never saw the file.
void expectRefusedWhileTheModelPlaysOn(const juce::File& file, const char* reason)
{
    Amp amp, reference;
    ASSERT_TRUE(amp.processor.loadBuiltInModel().wasOk());
    ASSERT_TRUE(reference.processor.loadBuiltInModel().wasOk());
    // One block each fills the networks' memories, so that a rebuilt or cleared network would
    // sound different afterwards.
    amp.play();
    reference.play();

    const auto verdict = loadWithoutHanging(amp.processor, file);
    EXPECT_TRUE(verdict.failed()) << file.getFileName();
    // Needed beside the next check, because an empty reason is contained in every message, even an
    // empty one.
    EXPECT_FALSE(verdict.getErrorMessage().isEmpty()) << file.getFileName();
    EXPECT_TRUE(verdict.getErrorMessage().contains(reason))
        << file.getFileName() << ": " << verdict.getErrorMessage();
    EXPECT_FALSE(amp.processor.isSuspended()) << file.getFileName();
    // Three blocks are 768 samples, while the built-in shape looks back 2 x (1 + 2 + ... + 512) =
    // 2046 samples. The block played before the load therefore still bears on all of them, and
    // lost memories could not go unnoticed.
    for (int block = 0; block < 3; ++block)
        EXPECT_TRUE(sameAudio(amp.play(), reference.play())) << file.getFileName();
}

juce::File hostileFile(const char* name)
{
    return juce::File(KORVALIN_FIXTURES_DIR).getChildFile("hostile").getChildFile(name);
}

// The target is stored as plain text and need not be a regular file. An existing name would make
// symlink fail, so a link from an earlier run is removed first.
juce::File symbolicLink(const char* name, const char* target)
{
    const auto link = testmodels::temporaryFolder().getChildFile(name);
    link.deleteFile();
    EXPECT_EQ(::symlink(target, link.getFullPathName().toRawUTF8()), 0) << target;
    return link;
}

// Opening a FIFO for reading blocks until a writer comes. A loader that opens it before looking at
// its type would wait, which is what loadWithoutHanging turns into a failure. As with links, the
// name must be free.
juce::File fifo(const char* name)
{
    const auto path = testmodels::temporaryFolder().getChildFile(name);
    path.deleteFile();
    EXPECT_EQ(::mkfifo(path.getFullPathName().toRawUTF8(), 0600), 0) << name;
    return path;
}
} // namespace

TEST(ModelLoading, LoadsTheBuiltInModelOfTheSelectedChannel)
{
    Amp amp;
    setChannel(amp.processor, 0);
    ASSERT_TRUE(amp.processor.loadBuiltInModel().wasOk());
    // The level serves as the mark of which model was loaded, since the two built-in ones carry 0
    // and 10. Both values are exact as floats, so they can be compared without a tolerance.
    EXPECT_EQ(amp.processor.getModelPlayer().levelAdjust(), 0.0f);
    setChannel(amp.processor, 1);
    ASSERT_TRUE(amp.processor.loadBuiltInModel().wasOk());
    EXPECT_EQ(amp.processor.getModelPlayer().levelAdjust(), 10.0f);
    EXPECT_GT(amp.play().getMagnitude(0, 0, blockSize), 0.0f);
    EXPECT_FALSE(amp.processor.isSuspended());
}

TEST(ModelLoading, RefusedFileLeavesTheRunningModelPlayingAsBefore)
{
    // From no text at all, through text that is not JSON and JSON that is no object, to
    // descriptions with fields missing. No reason is given for them, so any message that is not
    // empty will do.
    const juce::String refused[] = {
        "",
        "this is not JSON",
        "[\"an\", \"array\"]",
        R"({"activation": "Gated", "dilations": [1, 2], "residual_channels": 4, "filter_width": 3})",
        R"({"input_channels": 2, "output_channels": 1, "residual_channels": 1, "filter_width": 1,
            "activation": "linear", "dilations": [1]})",
    };
    for (const auto& text : refused)
    {
        // Every text is written under the same file name, so the trace is what tells the cases
        // apart in a failure.
        SCOPED_TRACE(text);
        expectRefusedWhileTheModelPlaysOn(testmodels::writeTemporaryFile("refused.json", text), "");
    }
}

TEST(ModelLoading, RefusesHostileFilesWithTheirReasonWhileTheModelPlaysOn)
{
    // The wrapping count is 2^32 + 10 and would become a plausible 10 if it were narrowed to 32
    // bits before the range check; 2147483648 is just one past the largest int. The links are
    // there because the file type must be that of the target, not of the link.
    const struct
    {
        juce::File file;
        const char* reason;
    } cases[] = {
        {hostileFile("empty-object.json"), "holds no model description"},
        {hostileFile("package.json"), "holds no model description"},
        {hostileFile("nan-weight.json"), "has a weight that is not a number"},
        {hostileFile("infinity-weight.json"), "has a weight that is infinite"},
        {hostileFile("overflowing-weight.json"), "has a weight that is out of the float range"},
        {hostileFile("huge-exponent-weight.json"), "has a weight that is out of the float range"},
        {hostileFile("nan-level.json"), "has a \"level_adjust\" that is not a number"},
        {hostileFile("overflowing-level.json"), "has a \"level_adjust\" that is out of the float range"},
        {hostileFile("wide-filter.json"), "multiply-adds per sample"},
        {hostileFile("many-layers-without-channels.json"), "\"dilations\", beyond the bound of 1,024 layers"},
        {hostileFile("wide-filter-without-channels.json"),
         "has \"filter_width\": 2147483647, beyond the bound of"},
        {hostileFile("wrapping-channel-count.json"),
         "has \"residual_channels\": 4294967306, out of the 32-bit integer range"},
        {hostileFile("filter-width-past-int.json"),
         "has \"filter_width\": 2147483648, out of the 32-bit integer range"},
        {hostileFile("no-output.json"), "has \"output_channels\": 0, so the network would write no output"},
        {hostileFile("long-activation-name.json"),
         "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh...\", which is no known activation"},
        {symbolicLink("zero.json", "/dev/zero"), "is not a regular file"},
        {symbolicLink("urandom.json", "/dev/urandom"), "is not a regular file"},
        {fifo("no-writer.json"), "is not a regular file"},
        {testmodels::temporaryFolder(), "is not a regular file"},
    };
    for (const auto& c : cases)
        expectRefusedWhileTheModelPlaysOn(c.file, c.reason);
}

TEST(ModelLoading, RefusesEveryCaptureItCannotPlayNamingWhatItIsWhileTheModelPlaysOn)
{
    // Puts the part that differs into the sentence shared by the refusals of newer .nam forms, so
    // that a change of wording is made in one place.
    const auto later = [](const char* what) {
        return std::string("has ") + what +
               ", a form of .nam files from version 0.6 on, which is not supported";
    };
    // Each file stands for one reason, and the text must say where the trouble is: the layer
    // array, the index of the weight, or both counts, as in 152 against 153. The wrapping channels
    // are 2^32 + 3, which would pass as 3 after narrowing.
    const struct
    {
        const char* file;
        std::string reason;
    } cases[] = {
        {"lstm.nam", "is an LSTM model: LSTM models are not supported"},
        {"convnet.nam", "is a ConvNet model: ConvNet models are not supported"},
        {"linear.nam", "is a Linear model: Linear models are not supported"},
        {"other-architecture.nam", "is a model of architecture \"Transformer\", which is not supported"},
        {"container.nam", "is a container of models (\"SlimmableContainer\"), which is not supported"},
        {"condition-dsp.nam", later("a \"condition_dsp\" (a network that conditions the layers)")},
        {"film.nam", later("\"conv_pre_film\" in layer array 0 (FiLM)")},
        {"slimmable.nam",
         "has \"slimmable\" in layer array 1 (slimmable layers, a form of .nam files of version "
         "0.7), which is not supported"},
        {"post-stack-head.nam", later("a \"head\" that is not null (a head after the layer arrays)")},
        {"gating-mode.nam", later("\"gating_mode\" in layer array 0")},
        {"bottleneck.nam", later("\"bottleneck\" in layer array 0")},
        {"head1x1.nam", later("\"head1x1\" in layer array 1")},
        {"layer1x1.nam", later("\"layer1x1\" in layer array 0")},
        {"activation-object.nam", later("an \"activation\" that is not a name in layer array 0")},
        {"unknown-activation.nam",
         "has \"activation\": \"Softplus\" in layer array 1, which the engine lacks"},
        {"weight-count.nam", "has 152 weights where its \"config\" needs 153"},
        {"version-0.7.nam", "has \"version\": \"0.7.0\"; only .nam files of versions 0.5.x are supported"},
        {"version-0.4.nam", "has \"version\": \"0.4.0\"; only .nam files of versions 0.5.x are supported"},
        {"no-version.nam", "has no \"version\""},
        {"nan-weight.nam", "has a weight that is not a number (value 5 of \"weights\")"},
        {"overflowing-weight.nam", "has a weight that is out of the float range (value 7 of \"weights\")"},
        {"huge-kernel.nam", "has \"kernel_size\": 2147483647 in layer array 0, beyond the bound of 1,024"},
        {"wrapping-channels.nam",
         "has \"channels\": 4294967299 in layer array 0, out of the 32-bit integer range"},
        {"no-output.nam",
         "has \"head_size\": 0 in its last layer array (1), so the network would write no output"},
        {"beyond-the-work-budget.nam", "multiply-adds per sample"},
        {"no-layer-arrays.nam", "has no layer arrays (\"layers\" in its \"config\")"},
        {"no-sample-rate.nam", "has \"sample_rate\": 0, not a rate above 0 and up to 768,000"},
        {"nan-loudness.nam", "has a \"loudness\" in its \"metadata\" that is not a number"},
        {"no-weights.nam", "holds a .nam description without \"weights\""},
    };
    const auto folder = juce::File(KORVALIN_FIXTURES_DIR).getChildFile("nam-refusals");
    for (const auto& c : cases)
    {
        const auto file = folder.getChildFile(c.file);
        // Stops at a missing fixture under its own name, instead of reporting a refusal with the
        // wrong reason.
        ASSERT_TRUE(file.existsAsFile()) << c.file;
        expectRefusedWhileTheModelPlaysOn(file, c.reason.c_str());
    }
    // Ties the folder to the table: a .nam file added without a case here fails the test, so no
    // fixture lies unused.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*.nam"),
              static_cast<int>(std::size(cases)));
}

TEST(ModelLoading, RefusesFilesThatWouldTakeTheParserLongOrMuchMemoryWhileTheModelPlaysOn)
{
    const auto model = testmodels::identity();
    // Puts the notes first and drops the model's own opening brace. The rest is a complete model,
    // so only the notes can be the cause of a refusal.
    const auto withNotes = [&](const juce::String& notes)
    { return "{\"notes\": " + notes + "," + model.substring(1); };
    std::string keys, empties;
    // The loop includes the limit itself and so writes one key too many: 1,025 different keys
    // where 1,024 are allowed.
    for (int k = 0; k <= ModelLimits::keysPerObject; ++k)
        keys += (k == 0 ? "\"" : ",\"") + std::to_string(k) + "\": 0";
    // Three bytes each, which once took the parser more than 20 times the file's size.
    for (int k = 0; k < 100000; ++k)
        empties += "{},";
    // The last object has no comma after it, which keeps the list valid JSON; the count must be
    // what refuses it, not the syntax.
    empties += "{}";
    const auto millionDigits = testmodels::identity().replace(
        "\"data\":[1.000000000]", "\"data\":[\"" + juce::String::repeatedString("1", 1000000) + "\"]");
    // replace() returns the text unchanged when it finds no match, and the case would then test an
    // ordinary model.
    ASSERT_NE(millionDigits, testmodels::identity());
    const struct
    {
        const char* name;
        juce::String text;
        const char* reason;
    } cases[] = {
        {"many-keys.json", withNotes("{" + keys + "}"), "has an object with more than 1,000 keys"},
        {"many-empty-objects.json", withNotes("[" + empties + "]"),
         "holds more than 16,384 objects and arrays"},
        {"million-digit-weight.json", millionDigits, "has a weight that is out of the float range (value 0"},
    };
    for (const auto& c : cases)
        expectRefusedWhileTheModelPlaysOn(testmodels::writeTemporaryFile(c.name, c.text), c.reason);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Left out under the address and thread sanitizers, which reserve huge address ranges for
// themselves and replace the allocator, so the limit and the heap figures used here would not work
// as intended.
TEST(ModelLoading, RefusesAFileWhoseReadingRunsOutOfMemoryInsteadOfAborting)
{
    // A file within every limit, read under an address-space limit it does not fit in, in a process of
    // its own: the allocation failure comes back as a refusal, not as the end of the host.
    const auto file = testmodels::temporaryFolder().getChildFile("needs-memory.json");
    {
        // The inner scope closes the stream, so the whole text is in the file before anyone reads
        // it.
        juce::FileOutputStream out(file);
        out << "{\"notes\": [";
        // Nearly 16 MiB of short strings, each of which the parser keeps in an allocation of its own.
        for (int k = 0; k < 1900000; ++k)
            out << "\"a\",    ";
        // The last 0 follows the trailing comma and keeps the list valid. At 8 bytes apiece the
        // strings come to 15,200,000 bytes, below the 16 MiB at which the size alone would refuse
        // the file.
        out << "0], " << testmodels::identity().substring(1);
    }
    // Empties the output buffers before the fork; otherwise the child would inherit unwritten
    // text, which could then appear twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // What this process freed is taken first, and large blocks come from new mappings, which the limit
        // counts; the heap's reserve (64 MiB at most) and the limit's margin hold less than the reading
        // needs.
        std::vector<void*> taken;
        // Room for 65,536 pointers is set aside first, so that push_back does not allocate while
        // the free heap is being used up.
        taken.reserve(1 << 16);
        // With 100 KiB free this takes three blocks and stops at 4 KiB. The condition also keeps
        // the unsigned remainder from wrapping below zero. The blocks are kept until the child
        // ends.
        for (auto left = ::mallinfo2().fordblks; left > 32 * 1024; left -= 32 * 1024)
            taken.push_back(::malloc(32 * 1024));
        ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        // The first number in statm is the total size of the address space in pages, the same
        // quantity that RLIMIT_AS limits.
        std::ifstream statm("/proc/self/statm");
        std::size_t pages = 0;
        statm >> pages;
        struct rlimit limit = {};
        ::getrlimit(RLIMIT_AS, &limit);
        // Lowers just the soft limit, to the present size plus 24 MiB: 50,000 pages of 4,096 bytes
        // would give 204,800,000 + 25,165,824 bytes. The file's text alone takes more than half of
        // that margin.
        limit.rlim_cur = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + 24 * 1024 * 1024;
        ::setrlimit(RLIMIT_AS, &limit);
        // The exit status is the child's only report. _exit leaves without running destructors or
        // exit handlers, so the copied test program does not carry on in the child.
        const auto verdict = ModelReader(file).check();
        ::_exit(verdict.getErrorMessage() == "is too large to read: the memory ran out" ? 0 : 1);
    }
    int outcome = 0;
    ASSERT_EQ(::waitpid(child, &outcome, 0), child);
    // An abort or a crash ends the child by a signal, which is told apart here from an exit with
    // the wrong verdict.
    EXPECT_TRUE(WIFEXITED(outcome)) << "the reader ended the process (signal " << WTERMSIG(outcome) << ")";
    EXPECT_EQ(WEXITSTATUS(outcome), 0) << "the reader did not refuse the file for memory";
    // The same file is read again in the parent, without the limit, and must pass. This shows that
    // the refusal came from the memory and not from the content.
    EXPECT_TRUE(ModelReader(file).check().wasOk()) << ModelReader(file).check().getErrorMessage();
}
#endif

TEST(ModelLoading, FilesWithFiniteButExplodingValuesLoadAndNeverReachTheHostAsNonFiniteSamples)
{
    for (const char* name : {"exploding-weights.json", "loud-level.json"})
    {
        Amp amp;
        amp.processor.setCleanGain(20.0f); // drives the loud level past the float range
        const auto loaded = amp.processor.loadToneFile(hostileFile(name));
        // Both files must load, since each number in them is within the float range; it is the
        // processing that drives the values beyond it.
        ASSERT_TRUE(loaded.wasOk()) << name << ": " << loaded.getErrorMessage();
        for (int block = 0; block < 3; ++block)
            EXPECT_TRUE(allFinite(amp.play())) << name;
    }
}

TEST(ModelLoading, ReadsNoMoreThanTheLimitWhateverTheFileSizeSays)
{
    // The kernel's page map is a regular file of size 0 that reads on for terabytes.
    const juce::File endless("/proc/self/pagemap");
    const int probe = ::open(endless.getFullPathName().toRawUTF8(), O_RDONLY);
    char entry[8];
    // A process may be allowed to open the map and yet not to read it, so one entry of 8 bytes is
    // tried. A failed open skips the read, and a failed read gives -1, which does not equal the
    // size.
    const bool readable = probe >= 0 && ::read(probe, entry, sizeof(entry)) == sizeof(entry);
    if (probe >= 0)
        ::close(probe);
    if (!readable)
        GTEST_SKIP() << "this system does not let a process read its page map";
    // A size of 0 tells the loader nothing, so the refusal has to come from counting the bytes
    // actually read.
    expectRefusedWhileTheModelPlaysOn(endless, "is larger than 16 MiB");
}

TEST(ModelLoading, GoodFileReplacesTheModelEntirely)
{
    Amp amp;
    ASSERT_TRUE(amp.processor.loadBuiltInModel().wasOk());
    // Gives the old network a past, which must not leak into the output of the new one.
    amp.play();
    const auto file =
        testmodels::writeTemporaryFile("double.json", testmodels::linearChain(2, 0, 1, 0, 1, 0));
    ASSERT_TRUE(amp.processor.loadToneFile(file).wasOk());
    EXPECT_EQ(amp.processor.getModelPlayer().levelAdjust(), 0.0f);
    // Flat equaliser, gain and master at 0 dB: the file's y = 2x is all that is left.
    amp.processor.setCleanGain(0.0f);
    amp.processor.setMaster(0.0f);
    // Has to be taken before play(), which moves the counter on: this is the very block that
    // play() is about to feed in.
    const auto input = guitarLikeBlock(amp.block);
    const auto output = amp.play();
    for (int i = 0; i < blockSize; ++i)
        ASSERT_NEAR(output.getSample(0, i), 2.0f * input.getSample(0, i), 1e-6f) << i;
}
