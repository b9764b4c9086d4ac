/*
 * Runs document rendering and PDF writing as queued tasks on generator threads that start on
 * demand. Each request goes through submit, which wraps the work so its future carries the result
 * or exception, queues it and wakes one generator. State::run takes tasks until the pool stops.
 * The destructor sets stopping and joins the threads, which empty the queue first.
 */
#include "documents/generation_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace moranda::documents {

// Keeps one processor for the screens' thread. P = 8 gives min(3, 7) = 3, P = 1 gives max(1, 0) =
// 1, and P = 0 is taken as 2 and gives 1. Since processors is at least 1 here, processors − 1
// cannot wrap around.
unsigned generatorCount(unsigned logicalProcessors)
{
    unsigned processors = logicalProcessors == 0 ? 2 : logicalProcessors;
    return std::max(1u, std::min(3u, processors - 1));
}

struct GenerationPool::State {
    unsigned maxGenerators = 1;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    std::vector<std::thread> threads;
    unsigned idle = 0;
    bool stopping = false;

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            ++idle;
            wake.wait(lock, [&] { return stopping || !queue.empty(); });
            --idle;
            // The queue is only empty here when stopping, so a stopping pool still runs every
            // queued task before its generators return.
            if (queue.empty())
                return;
            auto task = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            task(); // failures travel to the caller through the future
            lock.lock();
        }
    }
};

GenerationPool::GenerationPool(unsigned maxGenerators)
    : m_state(std::make_shared<State>())
{
    m_state->maxGenerators = std::max(1u, maxGenerators);
}

GenerationPool::~GenerationPool()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->wake.notify_all();
    for (auto& thread : m_state->threads)
        thread.join();
}

template <typename Result>
std::future<Result> GenerationPool::submit(std::function<Result()> work)
{
    // std::function needs a copyable callable and a packaged task is move-only, so the task is
    // shared through a pointer.
    auto packaged = std::make_shared<std::packaged_task<Result()>>(std::move(work));
    auto result = packaged->get_future();
    std::function<void()> task = [packaged] { (*packaged)(); };
    std::unique_lock lock(m_state->mutex);
    // A thread starts only when the idle generators cannot cover the queued tasks plus this one.
    // With idle 0 and queue 0, 0 ≤ 0 starts a thread. With idle 1 and queue 0, the idle generator
    // is reused.
    bool needGenerator = m_state->idle <= m_state->queue.size() && m_state->threads.size() < m_state->maxGenerators;
    if (needGenerator) {
        try {
            m_state->threads.emplace_back([state = m_state.get()] { state->run(); });
        } catch (const std::system_error&) {
            // No thread to be had: when no generator runs at all, the caller's thread does the work.
            if (m_state->threads.empty()) {
                lock.unlock();
                task();
                return result;
            }
        }
    }
    m_state->queue.push_back(std::move(task));
    lock.unlock();
    m_state->wake.notify_one();
    return result;
}

std::future<std::string> GenerationPool::generate(Document document, RenderOptions options)
{
    // The lambda is copied whenever its std::function is, so the document is held once behind a
    // shared pointer and is not carried in each copy.
    auto shared = std::make_shared<Document>(std::move(document));
    return submit<std::string>([shared, options] { return renderPdf(*shared, options); });
}

std::future<std::string> GenerationPool::generate(std::function<Document()> build, RenderOptions options)
{
    return submit<std::string>([build = std::move(build), options] { return renderPdf(build(), options); });
}

std::future<void> GenerationPool::write(std::function<Document()> build, std::filesystem::path path, RenderOptions options)
{
    return submit<void>([build = std::move(build), path, options] { writePdf(build(), path, options); });
}

unsigned GenerationPool::generatorsStarted() const
{
    std::lock_guard lock(m_state->mutex);
    return static_cast<unsigned>(m_state->threads.size());
}

}
