/*
 * Measures how fast the documents library turns report-card-like pages into PDF: one thread on 40
 * and 1000 pages, a generation pool fed batches of 40 pages, and 10,000 QR codes drawn in two
 * ways. addCard builds each page on one shared school frame, cards gathers a numbered run of them
 * into a Document, and renderPdf or the pool turns that into bytes. Each measurement prints its
 * rate, size per page and peak memory, and can save the PDF to the --out folder. With --reference,
 * only warm single-thread pages are timed, taking turns with an external pdf_bench program, and
 * the medians and their ratio are printed.
 */
#include "bench/bench.h"
#include "tests/support/programs.h"

#include "documents/frame.h"
#include "documents/generation_pool.h"
#include "documents/pdf.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace moranda::bench {

namespace {

    using namespace moranda::documents;

    // Wall time from `since` to now in seconds, on the monotonic clock so that clock changes
    // cannot skew the rates.
    double seconds(std::chrono::steady_clock::time_point since)
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    }

    long peakKib()
    {
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        // ru_maxrss is the peak resident size over the whole life of the process, in KiB on Linux,
        // so each later figure also covers every earlier measurement.
        return usage.ru_maxrss;
    }

    // The logo is a small navy PNG.
    FrameSchool school()
    {
        // The identity is given as JSON and converted by frameSchoolFrom, and the logo is an
        // inline data URI, so no file is read.
        return frameSchoolFrom(Json { { "identity",
            { { "name", "Lycée Sainte-Marie de Dixinn" },
                { "logo", "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAQAAAACCAIAAADwyuo0AAAAEElEQVR4nGMQsZkGRwzIHABZegcxeqY1zwAAAABJRU5ErkJggg==" },
                { "address", "Quartier Almamya" }, { "commune", "Kaloum" }, { "city", "Conakry" }, { "phone", "+224622123456" },
                { "email", "contact@lsm.gn" }, { "ministryLine", "Ministère de l'Enseignement pré-universitaire et de l'Alphabétisation" },
                { "dceLine", "DCE de Kaloum" } } } });
    }

    // One report-card-like page: frame header, a 14 × 8 table of subjects, a remark and the footer with its QR.
    void addCard(Blocks& content, const FrameSchool& frame, int n)
    {
        content.push_back(header(frame, "BULLETIN DE NOTES", { "1er trimestre 2025-2026", "DIALLO Mamadou " + std::to_string(n) }));
        // Eight columns sized by share(). The first and last get the larger arguments, for the
        // subject and the remark.
        Table table = gridTable({ share(3), share(1), share(1), share(1), share(1), share(1), share(1), share(2) });
        table.aligns = { Align::Left, Align::Right, Align::Right, Align::Right, Align::Right, Align::Right, Align::Right };
        // The header row starts empty, and its eight bold titles are appended as 1 × 1 cells
        // carrying a Color.
        table.rows.push_back(TableRow { {} });
        for (const char* title : { "Matière", "Coef.", "Devoir", "Compo.", "Moyenne", "Points", "Rang", "Appréciation" })
            table.rows.back().cells.push_back(Cell { { paragraph(title, { .bold = true }) }, 1, 1, Color { 0xE8, 0xEC, 0xF2 } });
        const char* subjects[] = { "Mathématiques", "Physique-Chimie", "Sciences de la vie", "Français", "Anglais",
            "Histoire", "Géographie", "Éducation civique", "Philosophie", "Arabe", "Informatique", "Dessin",
            "Éducation physique", "Conduite" };
        // s runs from 0 to 12, so 13 subject rows follow the header.
        for (int s = 0; s < 13; ++s) {
            // The marks vary with the card and the subject but are the same on every run, within
            // 800..1999. For example, n = 2 and s = 1 give 800 + (74 + 113) % 1200 = 987.
            int mark = 800 + (n * 37 + s * 113) % 1200;
            // The coefficient cycles through 1..4 with s, Points multiplies the mark by that same
            // coefficient, and the rank cycles through 1..40 with n + s.
            table.rows.push_back(TableRow { { Cell { { paragraph(subjects[s]) } }, Cell { { paragraph(std::to_string(1 + s % 4)) } },
                Cell { { paragraph(pdfGrade(mark - 50)) } }, Cell { { paragraph(pdfGrade(mark + 30)) } },
                Cell { { paragraph(pdfGrade(mark)) } }, Cell { { paragraph(pdfGrade(mark * (1 + s % 4))) } },
                Cell { { paragraph(std::to_string(1 + (n + s) % 40) + "e") } }, Cell { { paragraph("Assez bien, efforts à poursuivre") } } } });
        }
        content.push_back(std::move(table));
        Paragraph remark = paragraph("Moyenne générale : 12,48 / 20 — Rang : 7e sur 42 — Effectif : 42");
        remark.spaceBefore = 8;
        remark.spaceAfter = 8;
        content.push_back(std::move(remark));
        content.push_back(Signature { "Le Proviseur", "M. Camara" });
        // Each card gets its own reference, 1000 + n, and a QR text that embeds it, so no two
        // pages encode the same QR data.
        content.push_back(referenceFooter("LSM-25-" + std::to_string(1000 + n), "2026-03-09",
            FooterQr { "https://verifier.moranda.example/b/LSM-25-" + std::to_string(1000 + n) + "?s=3f9a1c7e5b2d" }));
        // Ends every card with a PageBreak. The benchmarks below count one card as one page when
        // they compute rates.
        content.push_back(PageBreak {});
    }

    Document cards(int first, int count)
    {
        Document document = pageBase();
        document.title = "Bulletins";
        FrameSchool frame = school();
        // Cards are numbered first..first+count-1, so batches started at different values of first
        // hold different names, grades and references.
        for (int n = first; n < first + count; ++n)
            addCard(document.content, frame, n);
        return document;
    }

    void save(const std::filesystem::path& out, const std::string& name, const std::string& bytes)
    {
        // An empty path means --out was not given, and nothing is written.
        if (out.empty())
            return;
        // Binary mode keeps the PDF bytes unchanged. The temporary stream closes the file at the
        // end of the statement, and a failed write is not reported.
        std::ofstream(out / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    void singleThread(const std::filesystem::path& out, int pages)
    {
        // The timing covers building the Document as well as rendering it, including any
        // first-call setup.
        auto start = std::chrono::steady_clock::now();
        std::string bytes = renderPdf(cards(0, pages));
        double elapsed = seconds(start);
        std::printf("un fil, %4d pages : %7.1f pages/s  %8.0f octets/page  pic mémoire %ld Kio\n", pages,
            pages / elapsed, static_cast<double>(bytes.size()) / pages, peakKib());
        save(out, "bulletins-" + std::to_string(pages) + "-un-fil.pdf", bytes);
    }

    // The same pages as batches of 40 (one class each) spread over the pool.
    void pooled(const std::filesystem::path& out, int pages, unsigned generators)
    {
        // Pool of `generators` workers. Each generate call returns a future holding the finished
        // PDF bytes.
        GenerationPool pool(generators);
        auto start = std::chrono::steady_clock::now();
        std::vector<std::future<std::string>> batches;
        for (int first = 0; first < pages; first += 40)
            batches.push_back(pool.generate([first, pages] { return cards(first, std::min(40, pages - first)); }));
        std::size_t total = 0;
        for (std::size_t i = 0; i < batches.size(); ++i) {
            // get() waits in submission order. The clock stops only after the last batch, so the
            // rate covers the whole set whatever order the pool finishes in.
            std::string bytes = batches[i].get();
            total += bytes.size();
            // Only the first batch is saved, as one sample of the pool's output.
            if (i == 0)
                save(out, "bulletins-" + std::to_string(pages) + "-reserve-lot1.pdf", bytes);
        }
        double elapsed = seconds(start);
        std::printf("réserve de %u générateur(s), %4d pages en lots de 40 : %7.1f pages/s  %8.0f octets/page  pic mémoire %ld Kio\n",
            generators, pages, pages / elapsed, static_cast<double>(total) / pages, peakKib());
    }

    // QR codes alone: merged vector runs against a 1-bit image mask.
    void qrDrawings(const std::filesystem::path& out)
    {
        // Renders the same 10,000 codes once for each QrDrawing mode, to compare speed and file
        // size.
        for (auto [mode, name] : { std::pair { QrDrawing::MergedRuns, "tracés fusionnés" }, std::pair { QrDrawing::ImageMask, "masque 1 bit" } }) {
            Document document = pageBase();
            // 2000 rows of 5 give the 10,000 codes that the rates below divide by. Each code has
            // its own number, i * 5 + k.
            for (int i = 0; i < 2000; ++i) {
                Columns row;
                for (int k = 0; k < 5; ++k)
                    row.columns.push_back(Column { share(), { QrCode { "https://verifier.moranda.example/b/LSM-25-" + std::to_string(i * 5 + k) + "?s=3f9a1c7e5b2d", mm(30) } } });
                row.spaceAfter = 4;
                document.content.push_back(std::move(row));
            }
            // Unlike singleThread, the clock starts after the document is built, so only rendering
            // is timed.
            auto start = std::chrono::steady_clock::now();
            std::string bytes = renderPdf(document, { mode });
            double elapsed = seconds(start);
            std::printf("QR %-17s : %8.0f codes/s  %6.0f octets/code\n", name, 10000 / elapsed, static_cast<double>(bytes.size()) / 10000);
            save(out, std::string("qr-") + (mode == QrDrawing::MergedRuns ? "traces" : "masque") + ".pdf", bytes);
        }
    }

    // Warm pages per second of one thread: one page first (fonts, caches), then `repeats` documents of `pages`
    // pages, as the reference program measures itself.
    double warmPagesPerSecond(int pages, int repeats)
    {
        // A throwaway one-page render before the clock starts keeps one-time setup out of the
        // rate.
        renderPdf(cards(0, 1));
        auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < repeats; ++k)
            renderPdf(cards(k * pages, pages));
        // For example, 40 pages × 3 repeats in 2 s give 60 pages/s.
        return pages * repeats / seconds(start);
    }

    // `pdf_bench run 1 PAGES LOGO PREFIX REPEATS` of the reference programs, its QR code drawn as a 1-bit image
    // mask as ours is; returns its pages per second.
    double referencePagesPerSecond(const std::filesystem::path& program, const std::filesystem::path& folder, int pages,
        int repeats)
    {
        // Arguments of the reference's run command: 1, the page count, the logo it wrote earlier,
        // an output prefix in the same folder, and the repeat count.
        auto run = runProgram(program, { "run", "1", std::to_string(pages), (folder / "logo.png").string(),
                                           (folder / "reference").string(), std::to_string(repeats) });
        // The rate is read after this key, e.g. "RESULT pdf_pages_per_s_t1_p40 " for 40 pages.
        // stod parses the number right after it and ignores whatever follows.
        const std::string key = "RESULT pdf_pages_per_s_t1_p" + std::to_string(pages) + " ";
        auto at = run.output.find(key);
        // A failed run or a missing result line stops the whole comparison, and the exception
        // carries the program's output.
        if (run.exitCode != 0 || at == std::string::npos)
            throw std::runtime_error(program.string() + " n'a pas donné son débit :\n" + run.output);
        return std::stod(run.output.substr(at + key.size()));
    }

    // Both programs take turns on the same report-card-like pages, so both see the same load of the machine.
    void compareWithReference(const std::filesystem::path& referenceFolder, int runs)
    {
        auto program = referenceFolder / "pdf_bench";
        if (!std::filesystem::exists(program))
            throw std::runtime_error(program.string()
                + " est introuvable : construisez les programmes de référence dans ce dossier (build.sh).");
        // Named after the process id, so that two runs at the same time do not share a logo or
        // outputs.
        auto folder = std::filesystem::temp_directory_path() / ("moranda-bench-pdf-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        if (runProgram(program, { "logo", (folder / "logo.png").string() }).exitCode != 0)
            throw std::runtime_error(program.string() + " n'a pas écrit son logo.");
        // Set once in this process's environment, before any reference run.
        setenv("QR_IMAGE", "1", 1);
        constexpr int kPages = 40, kRepeats = 3;
        std::vector<double> ours, theirs;
        // Each round runs the reference and then ours back to back. The medians over the rounds
        // damp one-off slow rounds.
        for (int i = 0; i < runs; ++i) {
            theirs.push_back(referencePagesPerSecond(program, folder, kPages, kRepeats));
            ours.push_back(warmPagesPerSecond(kPages, kRepeats));
            std::printf("documents.run%d : référence %.1f pages/s, Moranda %.1f pages/s\n", i + 1, theirs.back(), ours.back());
            // Flushes so that each round's line appears at once, even when the output is piped.
            std::fflush(stdout);
        }
        std::filesystem::remove_all(folder);
        std::printf("documents.reference : %.1f pages/s (pdf_bench run 1 %d, QR en masque 1 bit, médiane de %d)\n",
            median(theirs), kPages, runs);
        std::printf("documents.single_thread : %.1f pages/s (bulletins de %d pages, un fil, médiane de %d)\n", median(ours),
            kPages, runs);
        // A ratio above 1 means our pages are produced faster than the reference's.
        std::printf("documents.ratio : %.2f (nos pages / pages de référence)\n", median(ours) / median(theirs));
    }

}

void addDocumentsBench(CLI::App& app)
{
    auto* command = app.add_subcommand("documents", "Génération de PDF : bulletins, réserve de générateurs, codes QR");
    // The values live in shared_ptrs because CLI11 writes them at parse time, after this function
    // has returned, and the callback captures the same pointers.
    auto out = std::make_shared<std::string>();
    auto reference = std::make_shared<std::string>();
    auto runs = std::make_shared<int>(3);
    command->add_option("--out", *out, "Dossier où écrire les PDF produits");
    command->add_option("--reference", *reference,
        "Dossier des programmes de référence construits (pdf_bench) : seules leurs pages et les nôtres sont mesurées, "
        "à tour de rôle");
    command->add_option("--runs", *runs, "Nombre de mesures alternées avec la référence")->check(CLI::Range(1, 20));
    command->callback([out, reference, runs] {
        // --reference replaces the whole default suite. Only the alternating comparison runs, and
        // --out is ignored.
        if (!reference->empty())
            return compareWithReference(*reference, *runs);
        std::filesystem::path folder = *out;
        if (!folder.empty())
            std::filesystem::create_directories(folder);
        // hardware_concurrency may return 0. generatorCount derives the default pool size from
        // this value.
        unsigned processors = std::thread::hardware_concurrency();
        std::printf("processeurs logiques : %u, générateurs par défaut : %u\n", processors, generatorCount(processors));
        singleThread(folder, 40);
        singleThread(folder, 1000);
        pooled(folder, 40, generatorCount(processors));
        pooled(folder, 1000, generatorCount(processors));
        // A fixed pool of 3 generators on 1000 pages, for comparison with the default size.
        pooled(folder, 1000, 3);
        qrDrawings(folder);
    });
}

}
