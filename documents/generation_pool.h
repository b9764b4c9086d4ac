#pragma once

#include "documents/document.h"
#include "documents/pdf.h"

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

// PDF generation off the screens' thread, on at most three generator threads. Each document is independent;
// a request waits in one queue and the first free generator takes it.
namespace moranda::documents {

// max(1, min(3, P − 1)) generators for P logical processors; an unknown count (0) is taken as 2.
unsigned generatorCount(unsigned logicalProcessors);

class GenerationPool {
public:
    // By default as many generators as the machine's processors allow.
    explicit GenerationPool(unsigned maxGenerators = generatorCount(std::thread::hardware_concurrency()));
    ~GenerationPool(); // waits for the requests already made
    GenerationPool(const GenerationPool&) = delete;
    GenerationPool& operator=(const GenerationPool&) = delete;

    // PDF bytes of a finished document.
    std::future<std::string> generate(Document document, RenderOptions options = {});
    // A bulk job: the document is built from its data inside the generator, so the screens' thread never
    // holds the large definition of a whole class.
    std::future<std::string> generate(std::function<Document()> build, RenderOptions options = {});
    // Generates and writes the PDF to `path` (the file appears only once complete).
    std::future<void> write(std::function<Document()> build, std::filesystem::path path, RenderOptions options = {});

    // Generator threads started so far (they start on demand, up to the maximum).
    unsigned generatorsStarted() const;

private:
    struct State;
    template <typename Result>
    std::future<Result> submit(std::function<Result()> work);
    std::shared_ptr<State> m_state;
};

}
