// Staging of generated PDFs: request checks in the order the pages rely on, the name the user sees, the
// purge of day-old files and a write that never leaves half a file.
#include "host/pdf_staging.h"

#include "core/clock.h"
#include "core/errors.h"
#include "host/host_config.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

namespace moranda::host {

namespace {

    constexpr std::chrono::seconds kKeptFor { 86'400 };
    constexpr std::size_t kMaxNameLength = 80;

    // Every staged file takes the next number, so two stagings in the same millisecond differ.
    std::atomic<std::uint64_t> stagedCount { 0 };

    char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

    bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
    {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (asciiLower(a[i]) != asciiLower(b[i]))
                return false;
        return true;
    }

    bool hasPdfSuffix(std::string_view name)
    {
        return name.size() >= 4 && equalsIgnoringAsciiCase(name.substr(name.size() - 4), ".pdf");
    }

    // Tab and visible ASCII only: the pages reduce names to ASCII before sending them.
    bool isHeaderText(std::string_view value)
    {
        for (char c : value) {
            auto byte = static_cast<unsigned char>(c);
            if (byte != '\t' && (byte < 0x20 || byte > 0x7E))
                return false;
        }
        return true;
    }

    bool isNameCharacter(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    }

    // ‘Releve de notes (T1).PDF’ gives ‘Releve_de_notes_T1.pdf’: the extension is dropped, every other
    // character than ASCII letters, digits and "-" becomes one "_" per run, "_" is trimmed at both ends,
    // the first 80 characters are kept and an empty name becomes "document".
    std::string sanitisedPdfName(std::string_view fileName)
    {
        fileName.remove_suffix(4);
        std::string name;
        for (char c : fileName) {
            if (isNameCharacter(c))
                name += c;
            else if (!name.ends_with('_'))
                name += '_';
        }
        auto first = name.find_first_not_of('_');
        if (first == std::string::npos)
            name.clear();
        else
            name = name.substr(first, name.find_last_not_of('_') + 1 - first);
        if (name.size() > kMaxNameLength)
            name.resize(kMaxNameLength);
        return (name.empty() ? "document" : name) + ".pdf";
    }

    // Regular files with a .pdf extension (any case) modified more than a day before `now` are deleted;
    // directories, symbolic links and every error are left alone.
    void purgeOldPdfs(const std::filesystem::path& folder, std::chrono::sys_time<std::chrono::milliseconds> now)
    {
        std::error_code error;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            std::error_code entryError;
            if (!equalsIgnoringAsciiCase(it->path().extension().native(), ".pdf"))
                continue;
            if (!std::filesystem::is_regular_file(it->symlink_status(entryError)))
                continue;
            auto modified = it->last_write_time(entryError);
            if (!entryError && now - std::chrono::file_clock::to_sys(modified) > kKeptFor)
                std::filesystem::remove(it->path(), entryError);
        }
    }

    [[noreturn]] void refuseWrite(int error)
    {
        throw UserError("Le PDF n'a pas pu être enregistré : " + std::system_category().message(error));
    }

    // Creates or overwrites `file` (never through a symbolic link) with all of `bytes`; on failure the
    // partial file is removed.
    void writeWholeFile(const std::filesystem::path& file, std::string_view bytes)
    {
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0)
            refuseWrite(errno);
        int error = 0;
        for (std::size_t written = 0; written < bytes.size() && !error;) {
            ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (count >= 0)
                written += static_cast<std::size_t>(count);
            else if (errno != EINTR)
                error = errno;
        }
        if (::close(fd) != 0 && !error)
            error = errno;
        if (error) {
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
            refuseWrite(error);
        }
    }

}

std::filesystem::path applicationCacheFolder()
{
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && std::filesystem::path(cache).is_absolute())
        return std::filesystem::path(cache) / kApplicationId;
    if (const char* home = std::getenv("HOME"); home && std::filesystem::path(home).is_absolute())
        return std::filesystem::path(home) / ".cache" / kApplicationId;
    throw UserError("Dossier de l'application introuvable : ni XDG_CACHE_HOME ni HOME ne désignent un dossier.");
}

std::filesystem::path stagingFolder(const std::filesystem::path& cacheFolder) { return cacheFolder / "pdf-a-ouvrir"; }

std::filesystem::path stagePdf(std::optional<std::string_view> fileName, std::string_view body,
    const std::filesystem::path& cacheFolder, const Clock& clock)
{
    if (!fileName || !isHeaderText(*fileName))
        throw UserError("Nom du PDF manquant.");
    if (!hasPdfSuffix(*fileName))
        throw UserError("Seuls les fichiers PDF peuvent être ouverts.");
    if (body.size() > kMaxPdfBytes)
        throw UserError("PDF trop volumineux (plus de 50 Mo) : il ne peut pas être ouvert.");
    if (!body.starts_with("%PDF-"))
        throw UserError("Le contenu reçu n'est pas un PDF.");

    std::error_code error;
    auto folder = std::filesystem::absolute(stagingFolder(cacheFolder), error);
    if (!error)
        std::filesystem::create_directories(folder, error);
    if (error)
        throw UserError("Dossier des PDF inaccessible : " + error.message());

    std::int64_t nowMs = clock.realNowMs();
    purgeOldPdfs(folder, std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(nowMs)));

    std::string name = std::to_string(nowMs) + "-" + std::to_string(stagedCount++) + "-" + sanitisedPdfName(*fileName);
    auto file = folder / name;
    if (!g_utf8_validate(file.c_str(), -1, nullptr))
        throw UserError("Emplacement du PDF illisible.");
    writeWholeFile(file, body);
    return file;
}

std::filesystem::path stagePdf(
    std::optional<std::string_view> fileName, std::string_view body, const std::filesystem::path& cacheFolder)
{
    static const SystemClock systemClock;
    return stagePdf(fileName, body, cacheFolder, systemClock);
}

}
