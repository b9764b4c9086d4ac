#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace moranda {

// Small per-workstation values outside the database, all keyed "mo.…". Reading or writing never fails an
// operation: a storage error reads as absent and a failed write is ignored.
class KeyValues {
public:
    virtual ~KeyValues() = default;
    virtual std::optional<std::string> get(const std::string& key) = 0;
    virtual void set(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;
};

// Entries kept across restarts in one JSON file of the data folder, replaced atomically on each write.
class LocalKeyValues final : public KeyValues {
public:
    explicit LocalKeyValues(std::filesystem::path file);
    std::optional<std::string> get(const std::string& key) override;
    void set(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;

private:
    std::map<std::string, std::string> load();
    void save(const std::map<std::string, std::string>& entries);

    std::filesystem::path m_file;
    std::mutex m_mutex;
};

// Entries that live as long as one window session.
class SessionKeyValues final : public KeyValues {
public:
    std::optional<std::string> get(const std::string& key) override;
    void set(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;

private:
    std::mutex m_mutex;
    std::map<std::string, std::string> m_entries;
};

}
