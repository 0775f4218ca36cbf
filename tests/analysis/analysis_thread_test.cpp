// The analysis fed on its own thread is the analysis fed directly, and a conversion that stops
// halfway leaves no thread behind.
#include "analysis/analysis_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/test_files.h"
#include "tests/support/test_signals.h"

namespace recplay {
namespace {

using test::Samples;

// A call of several blocks' length: the bundled speech between pauses, twice over.
Samples Call() {
    // Three bundled speech samples, each followed by 3 s of silence, are appended in turn, and the
    // whole sequence is repeated, giving six stretches of speech.
    Samples call;
    for (int round = 0; round < 2; ++round) {
        for (const char* name : {"0001.DAT.pcm", "P-0003.DAT.pcm", "V-0002.DAT.pcm"})
            call = test::Join({call, test::SpeechSample(name), test::Silence(3)});
    }
    return call;
}

TEST(AnalysisThreadTest, GivesWhatTheAnalysisFedDirectlyGivesWhateverThePieces) {
    const Samples call = Call();
    // The call must hold more than twice the samples that kBlocks blocks of kBlockSamples each can
    // hold, so feeding it cannot fit in one round of blocks.
    ASSERT_GT(call.size(), AnalysisThread::kBlocks * AnalysisThread::kBlockSamples * 2);
    RecordingAnalysis direct;
    direct.Feed(call);
    direct.Finish();
    // Piece sizes run from a single sample up to the whole call in one Feed, so both many tiny
    // hand-offs and one oversized one are compared with the direct run.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{160}, std::size_t{8000}, call.size()}) {
        SCOPED_TRACE(piece);
        RecordingAnalysis threaded;
        AnalysisThread thread(threaded);
        for (std::size_t at = 0; at < call.size(); at += piece)
            thread.Feed(std::span(call).subspan(at, std::min(piece, call.size() - at)));
        thread.Finish();
        ASSERT_TRUE(threaded.Finished());
        const AnalysisSummary a = threaded.Summary(), b = direct.Summary();
        EXPECT_EQ(a.samples, b.samples);
        EXPECT_EQ(a.speechSamples, b.speechSamples);
        EXPECT_EQ(a.longestSilenceSamples, b.longestSilenceSamples);
        // Loudness and peak are compared exactly, not within a tolerance, so the threaded analysis
        // must produce bit-for-bit the same doubles as the direct one.
        EXPECT_EQ(a.integratedLufs, b.integratedLufs);
        EXPECT_EQ(a.truePeakDbtp, b.truePeakDbtp);
        EXPECT_EQ(threaded.Segments(), direct.Segments());
    }
}

TEST(AnalysisThreadTest, LeftWithoutFinishItStopsAndLeavesTheAnalysisUnfinished) {
    const Samples call = Call();
    RecordingAnalysis analysis;
    {
        AnalysisThread thread(analysis);
        // The thread is destroyed at the closing brace without Finish, and the checks below
        // require the analysis to be unfinished and to report zero samples, even though a whole
        // call was fed.
        thread.Feed(call);
    }
    EXPECT_FALSE(analysis.Finished());
    EXPECT_EQ(analysis.Summary().samples, 0);
}

}  // namespace
}  // namespace recplay
