/*
 * Tests GenerationPool, which turns Documents into PDF bytes returned through futures. The job is
 * either a builder callable or a ready Document. generatorCount sets how many generators a machine
 * gets. The tests check that building happens off the calling thread on at most that many threads,
 * that an exception from a builder reaches get() and leaves the pool usable, and that write leaves
 * only the finished file.
 */
#include "documents/generation_pool.h"

#include "core/errors.h"
#include "tests/documents/poppler.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

namespace moranda::documents {
namespace {

    TEST(DocumentsGenerationPool, GeneratorCountFollowsTheProcessors)
    {
        // Expected counts are one less than the processors, at least 1 and at most 3. So 3 gives
        // 2, 4 gives 3 and 8 gives 3.
        struct Case {
            unsigned processors;
            unsigned generators;
        };
        for (const auto& c : { Case { 0, 1 }, Case { 1, 1 }, Case { 2, 1 }, Case { 3, 2 }, Case { 4, 3 }, Case { 8, 3 },
                 Case { 64, 3 } })
            EXPECT_EQ(generatorCount(c.processors), c.generators) << c.processors;
    }

    TEST(DocumentsGenerationPool, BatchesRunOffTheCallingThreadOnAtMostTheGenerators)
    {
        // generatorCount(8) is 3, per the table above.
        GenerationPool pool(generatorCount(8));
        std::mutex mutex;
        // Builders run on pool threads at the same time, so the set of thread ids is only changed
        // under the mutex.
        std::set<std::thread::id> builders;
        std::vector<std::future<std::string>> results;
        // Four batches for three generators, each batch three pages long, so at least one
        // generator must take more than one batch.
        for (int batch = 1; batch <= 4; ++batch) {
            results.push_back(pool.generate([&, batch] {
                {
                    std::lock_guard lock(mutex);
                    builders.insert(std::this_thread::get_id());
                }
                Document document;
                for (int page = 0; page < 3; ++page) {
                    document.content.push_back(paragraph("Lot " + std::to_string(batch)));
                    document.content.push_back(PageBreak {});
                }
                return document;
            }));
        }
        for (std::size_t i = 0; i < results.size(); ++i) {
            testing::PdfFile pdf(results[i].get());
            EXPECT_EQ(pdf.pages(), 3);
            // Page 1 of the i-th result must carry its own batch number, so futures are not
            // matched to the wrong jobs.
            EXPECT_NE(pdf.text(1).find("Lot " + std::to_string(i + 1)), std::string::npos);
        }
        // Four batches still start no more than three generators.
        EXPECT_LE(pool.generatorsStarted(), 3u);
        EXPECT_LE(builders.size(), 3u);
        // No builder may have run on the test's own thread.
        EXPECT_EQ(builders.count(std::this_thread::get_id()), 0u);
    }

    TEST(DocumentsGenerationPool, FailureReachesTheCallerAndThePoolGoesOn)
    {
        GenerationPool pool(1);
        // The builder's UserError must come out of get() with its message unchanged.
        auto failing = pool.generate([]() -> Document { throw UserError("Classe introuvable."); });
        try {
            failing.get();
            FAIL() << "the failure must reach the caller";
        } catch (const UserError& error) {
            EXPECT_STREQ(error.what(), "Classe introuvable.");
        }
        // The single generator must still serve a job after the failure; this time a ready
        // Document is moved in.
        Document document;
        document.content.push_back(paragraph("Après l'échec"));
        EXPECT_NE(testing::PdfFile(pool.generate(std::move(document)).get()).text().find("Après l'échec"), std::string::npos);
    }

    TEST(DocumentsGenerationPool, WritesTheFileOnlyWhenComplete)
    {
        // The process id in the folder name keeps concurrent test runs apart.
        auto folder = std::filesystem::temp_directory_path() / ("moranda-pool-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        GenerationPool pool(2);
        auto path = folder / "Bulletin_6e_A.pdf";
        pool.write([] {
                Document document;
                document.content.push_back(paragraph("Bulletin"));
                return document;
            },
                path)
            .get();
        EXPECT_TRUE(std::filesystem::exists(path));
        // No temporary ".partiel" sibling may remain once the write is done.
        EXPECT_FALSE(std::filesystem::exists(folder / "Bulletin_6e_A.pdf.partiel"));
        std::filesystem::remove_all(folder);
    }

}
}
