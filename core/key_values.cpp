/*
 * LocalKeyValues keeps no entries in memory: each get, set or remove reads the whole JSON file
 * again under the object's mutex, and each change writes the whole map back. The lock covers the
 * full load-modify-save, so two calls on one object cannot lose each other's writes.
 * SessionKeyValues keeps its entries only in a mutex-guarded map, so they vanish with the object.
 */
#include "core/key_values.h"

#include "core/json.h"

#include <fstream>
#include <sstream>

namespace moranda {

LocalKeyValues::LocalKeyValues(std::filesystem::path file)
    : m_file(std::move(file))
{
}

std::map<std::string, std::string> LocalKeyValues::load()
{
    std::map<std::string, std::string> entries;
    std::ifstream in(m_file, std::ios::binary);
    if (!in)
        return entries;
    std::stringstream buffer;
    buffer << in.rdbuf();
    // Parsing is done without exceptions, so malformed text yields a discarded value, which is not
    // an object, and reads as an empty map.
    Json doc = Json::parse(buffer.str(), nullptr, false);
    if (!doc.is_object())
        return entries;
    // Entries whose value is not a string are dropped, so the next save removes them from the
    // file.
    for (const auto& [key, value] : doc.items())
        if (value.is_string())
            entries[key] = value.get<std::string>();
    return entries;
}

void LocalKeyValues::save(const std::map<std::string, std::string>& entries)
{
    std::error_code ec;
    // A directory error is only kept in ec; the temporary file then fails to open and save returns
    // without writing.
    std::filesystem::create_directories(m_file.parent_path(), ec);
    auto temporary = m_file;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return;
        out << Json(entries).dump(2);
        out.flush();
        if (!out)
            return;
    }
    // The original file is replaced only once the temporary has been fully written and flushed. A
    // failed write leaves the old file as it was.
    std::filesystem::rename(temporary, m_file, ec);
}

std::optional<std::string> LocalKeyValues::get(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    auto entries = load();
    auto it = entries.find(key);
    if (it == entries.end())
        return std::nullopt;
    return it->second;
}

void LocalKeyValues::set(const std::string& key, const std::string& value)
{
    std::lock_guard lock(m_mutex);
    auto entries = load();
    entries[key] = value;
    save(entries);
}

void LocalKeyValues::remove(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    auto entries = load();
    // Removing an absent key rewrites nothing.
    if (entries.erase(key))
        save(entries);
}

std::optional<std::string> SessionKeyValues::get(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        return std::nullopt;
    return it->second;
}

void SessionKeyValues::set(const std::string& key, const std::string& value)
{
    std::lock_guard lock(m_mutex);
    m_entries[key] = value;
}

void SessionKeyValues::remove(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    m_entries.erase(key);
}

}
