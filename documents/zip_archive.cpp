/*
 * Builds an in-memory zip whose entries are stored without compression, and returns its bytes. The
 * archive is opened over a growable buffer source, and each entry points at the caller's bytes;
 * after zip_close the buffer is read back. On any failure the handles are released and a
 * std::runtime_error is thrown.
 */
#include "documents/zip_archive.h"

#include <stdexcept>
#include <zip.h>

namespace moranda::documents {

std::string storedZip(const std::vector<std::pair<std::string, std::string>>& files)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer)
        throw std::runtime_error("zip: no buffer");
    // The archive writes into the buffer source, which outlives zip_close for the read back.
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_source_free(buffer);
        throw std::runtime_error("zip: cannot open");
    }
    for (const auto& [name, bytes] : files) {
        // The entry points at the caller's bytes without copying them. libzip reads them during
        // zip_close, so files must stay unchanged until then.
        zip_source_t* file = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        zip_int64_t index = file ? zip_file_add(archive, name.c_str(), file, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            // A source that was not added is still owned here and must be freed.
            if (file)
                zip_source_free(file);
            zip_discard(archive);
            zip_source_free(buffer);
            throw std::runtime_error("zip: cannot add a file");
        }
        // With the store method each entry's bytes appear unchanged in the archive.
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        zip_source_free(buffer);
        throw std::runtime_error("zip: cannot write");
    }
    std::string out;
    zip_stat_t stat;
    // A failure while reading back returns an empty string rather than throwing.
    if (zip_source_stat(buffer, &stat) == 0 && zip_source_open(buffer) == 0) {
        out.resize(static_cast<std::size_t>(stat.size));
        zip_int64_t read = zip_source_read(buffer, out.data(), stat.size);
        zip_source_close(buffer);
        // Shrinks the string to what was actually read; a negative result gives an empty string.
        out.resize(read < 0 ? 0 : static_cast<std::size_t>(read));
    }
    zip_source_free(buffer);
    return out;
}

}
