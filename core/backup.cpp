/*
 * Exports the store's synchronised tables as a JSON document that is gzip-compressed, encrypted
 * with AES-256-GCM under a PBKDF2 key from the password, base64-encoded and wrapped in a JSON
 * envelope. The envelope also carries an HMAC of the compressed bytes, keyed by this workstation's
 * backup key. Restoring reads the envelope, decrypts once to check the tag and, when possible, the
 * HMAC, then streams the content through decryption, inflation and a SAX reader that hands over
 * one record at a time. restoreBackup reads the content twice: once to inspect and collect ids,
 * once to write inside one transaction.
 */
#include "core/backup.h"

#include "core/binary_fields.h"
#include "core/clock.h"
#include "core/device.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "core/permissions.h"
#include "core/random.h"
#include "core/records.h"
#include "core/schema.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/store.h"
#include "core/text.h"
#include "core/write_path.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <unordered_map>
#include <unordered_set>

namespace moranda {

namespace {

    // PBKDF2-HMAC-SHA-256 rounds, applied both when exporting and when restoring, so a password
    // gives the same key both times.
    const int kIterations = 150'000;
    const std::size_t kKeyBytes = 32;
    const std::size_t kSaltBytes = 16;
    const std::size_t kNonceBytes = 12;
    const std::size_t kTagBytes = 16;
    // Base64 text decoded at a time (a multiple of 4), and plain bytes produced at a time.
    const std::size_t kTextPiece = 262'144;
    // Also the size of the compression output buffers and the size at which export hands pending
    // record text to the writer.
    const std::size_t kPiece = 262'144;
    // However much a file claims, reading it stops here: the whole content, and one record.
    const std::uint64_t kMaxContentBytes = 16ULL << 30;
    const std::uint64_t kMaxRecordBytes = 64ULL << 20;

    // Appended to refusals so the user knows the workstation's data was left as it was.
    const std::string kUnchanged = " Les données de ce poste n'ont pas été modifiées.";
    const std::string kNotBackup = "Ce fichier n'est pas une sauvegarde Moranda.";
    const std::string kWrongPassword = "Mot de passe incorrect ou fichier endommagé.";
    const std::string kAltered = "Sauvegarde modifiée : son contenu ne correspond plus à celui enregistré par ce poste. "
                                 "Restauration refusée, les données de ce poste n'ont pas été modifiées.";
    const std::string kUnreadable = "Fichier de sauvegarde endommagé (contenu illisible)." + kUnchanged;
    const std::string kTooLarge
        = "Fichier de sauvegarde endommagé (contenu démesuré une fois décompressé : lecture arrêtée)." + kUnchanged;
    const std::string kUnknownContent = "Contenu de sauvegarde non reconnu.";
    const std::string kNewer = "Cette sauvegarde a été créée par une version plus récente de Moranda. Mettez le "
                               "logiciel à jour pour la restaurer."
        + kUnchanged;
    const std::string kEmpty = "Fichier de sauvegarde incomplet : aucune donnée à restaurer." + kUnchanged;
    const std::string kBadTable = "Fichier de sauvegarde endommagé (table illisible)." + kUnchanged;

    // Owns one cipher context and frees it with its owner.
    struct EvpCipher {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        ~EvpCipher() { EVP_CIPHER_CTX_free(ctx); }
    };

    // HMAC-SHA-256 fed in pieces.
    class Hmac {
    public:
        // The MAC uses SHA-256; a context that cannot be created or initialised with the key
        // throws before any byte is fed.
        explicit Hmac(const Bytes& key)
        {
            m_mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
            m_ctx = EVP_MAC_CTX_new(m_mac);
            char digest[] = "SHA256";
            OSSL_PARAM params[] = { OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                OSSL_PARAM_construct_end() };
            if (!m_ctx || EVP_MAC_init(m_ctx, key.data(), key.size(), params) != 1)
                throw std::runtime_error("HMAC indisponible");
        }
        ~Hmac()
        {
            EVP_MAC_CTX_free(m_ctx);
            EVP_MAC_free(m_mac);
        }
        Hmac(const Hmac&) = delete;
        Hmac& operator=(const Hmac&) = delete;
        void update(const std::uint8_t* data, std::size_t size) { EVP_MAC_update(m_ctx, data, size); }
        // Finalises the MAC and returns 32 bytes as 64 hex characters.
        std::string hex()
        {
            Bytes out(32);
            std::size_t length = 0;
            EVP_MAC_final(m_ctx, out.data(), &length, out.size());
            out.resize(length);
            return bytesToHex(out);
        }

    private:
        EVP_MAC* m_mac = nullptr;
        EVP_MAC_CTX* m_ctx = nullptr;
    };

    // Password and salt always give the same 32-byte key, so the salt stored in the envelope lets
    // a restore rebuild the key from the password alone.
    Bytes deriveKey(std::string_view password, const Bytes& salt)
    {
        Bytes key(kKeyBytes);
        if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                static_cast<int>(salt.size()), kIterations, EVP_sha256(), static_cast<int>(key.size()), key.data())
            != 1)
            throw std::runtime_error("PBKDF2 indisponible");
        return key;
    }

    // First 16 hex characters of the SHA-256 of the key. A restore compares this with the file's
    // keyId to know whether the file's MAC was made with this workstation's key, without storing
    // the key in the file.
    std::string keyIdOf(const Bytes& key) { return sha256Hex(std::string_view(reinterpret_cast<const char*>(key.data()), key.size())).substr(0, 16); }

    // A quoted and escaped JSON string literal, ready to splice into hand-written JSON.
    std::string jsonText(std::string_view text) { return Json(text).dump(); }

    // Compact output; invalid UTF-8 is replaced instead of throwing, so a bad string does not stop
    // an export.
    std::string dumpRecord(const Json& record) { return record.dump(-1, ' ', false, Json::error_handler_t::replace); }

    // Content bytes → gzip (level 6) → integrity code over the compressed bytes and AES-256-GCM → base64 text.
    class SealedWriter {
    public:
        // The nonce length is set before the key and nonce are given, as GCM requires. windowBits
        // 15 + 16 makes deflate write a gzip wrapper, which the reader expects with
        // inflateInit2(15 + 16).
        SealedWriter(std::ostream& out, const Bytes& key, const Bytes& nonce, const Bytes& macKey)
            : m_out(out)
            , m_mac(macKey)
        {
            if (EVP_EncryptInit_ex(m_cipher.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
                || EVP_CIPHER_CTX_ctrl(m_cipher.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr)
                    != 1
                || EVP_EncryptInit_ex(m_cipher.ctx, nullptr, nullptr, key.data(), nonce.data()) != 1)
                throw std::runtime_error("AES-GCM indisponible");
            if (deflateInit2(&m_zip, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
                throw std::runtime_error("gzip indisponible");
            m_compressed.resize(kPiece);
        }
        ~SealedWriter() { deflateEnd(&m_zip); }
        SealedWriter(const SealedWriter&) = delete;
        SealedWriter& operator=(const SealedWriter&) = delete;

        void write(std::string_view text) { deflateSome(text, Z_NO_FLUSH); }

        // Ends the stream: returns the integrity code.
        std::string finish()
        {
            // Z_FINISH drains deflate. The GCM final block and the 16-byte tag go into the same
            // base64 stream, so the data text ends with the tag, which Decryption relies on. Only
            // then are the 1 or 2 leftover bytes encoded, with padding.
            deflateSome({}, Z_FINISH);
            Bytes last(16);
            int length = 0;
            EVP_EncryptFinal_ex(m_cipher.ctx, last.data(), &length);
            emit(last.data(), static_cast<std::size_t>(length));
            Bytes tag(kTagBytes);
            EVP_CIPHER_CTX_ctrl(m_cipher.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()), tag.data());
            emit(tag.data(), tag.size());
            if (!m_pending.empty()) {
                m_out << base64Encode(m_pending);
                m_pending.clear();
            }
            return m_mac.hex();
        }

    private:
        // Loops while deflate fills the whole output buffer, since more output may be waiting.
        // When finishing, it loops until deflate reports the end of stream.
        void deflateSome(std::string_view text, int flush)
        {
            m_zip.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
            m_zip.avail_in = static_cast<uInt>(text.size());
            int status = Z_OK;
            do {
                m_zip.next_out = m_compressed.data();
                m_zip.avail_out = static_cast<uInt>(m_compressed.size());
                status = deflate(&m_zip, flush);
                std::size_t produced = m_compressed.size() - m_zip.avail_out;
                if (produced > 0)
                    seal(m_compressed.data(), produced);
            } while (m_zip.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
        }

        void seal(const std::uint8_t* data, std::size_t size)
        {
            // The MAC covers the compressed bytes before encryption, so a restore checks it
            // against the bytes it decrypts.
            m_mac.update(data, size);
            // GCM output is no longer than its input; the 16 extra bytes are slack.
            m_sealed.resize(size + 16);
            int length = 0;
            EVP_EncryptUpdate(m_cipher.ctx, m_sealed.data(), &length, data, static_cast<int>(size));
            emit(m_sealed.data(), static_cast<std::size_t>(length));
        }

        // Base64 in groups of three bytes; the remainder waits for the next piece.
        void emit(const std::uint8_t* data, std::size_t size)
        {
            m_pending.insert(m_pending.end(), data, data + size);
            std::size_t whole = m_pending.size() - m_pending.size() % 3;
            if (whole == 0)
                return;
            // 4/3 of the input, plus one byte for the terminating NUL that EVP_EncodeBlock writes.
            std::string text(4 * whole / 3 + 1, '\0');
            int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), m_pending.data(),
                static_cast<int>(whole));
            m_out.write(text.data(), written);
            m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(whole));
        }

        std::ostream& m_out;
        Hmac m_mac;
        EvpCipher m_cipher;
        z_stream m_zip {};
        Bytes m_compressed;
        Bytes m_sealed;
        Bytes m_pending;
    };

    // The backup key of this workstation, created in a transaction of its own the first time.
    Bytes workstationBackupKey(Store& store)
    {
        Tx tx(store);
        Json device = Json(getDevice(store));
        std::string key = device.value("backupKey", std::string());
        if (!hexToBytes(key) || key.size() != 2 * kKeyBytes) {
            key = randomHex(store.random(), kKeyBytes);
            device["backupKey"] = key;
            tx.put("device", device);
        }
        tx.commit();
        return *hexToBytes(key);
    }

    // Never creates a key: a workstation that has not exported has no key, so no file can be
    // verified on it.
    std::optional<Bytes> existingBackupKey(Store& store)
    {
        auto key = getDevice(store).backupKey;
        if (!key || key->size() != 2 * kKeyBytes)
            return std::nullopt;
        return hexToBytes(*key);
    }

    // Walks a whole table in pages of records, by key, so that only one page is held at a time.
    void eachRecord(Reader& reader, const std::string& table, const std::function<void(const Json&)>& visit)
    {
        const std::int64_t page = 500;
        std::optional<std::string> after;
        while (true) {
            Query query { table };
            if (after)
                query.where.push_back({ "id", Condition::Op::Gt, *after });
            query.order("id").page(page, 0);
            auto records = reader.select(query);
            for (const auto& record : records)
                visit(record);
            if (static_cast<std::int64_t>(records.size()) < page)
                return;
            after = records.back()["id"].get<std::string>();
        }
    }

    // An empty string when the member is missing or is not a string.
    std::string textValue(const Json& object, const char* name)
    {
        auto it = object.find(name);
        return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
    }

    // ---- Reading -------------------------------------------------------------------------------------------

    // A user-facing refusal met while reading the content.
    struct ReadFailure {
        // Raised inside the content stream and turned into a UserError with this message by
        // readContent.
        std::string message;
    };

    struct Envelope {
        std::string format;
        std::string salt;
        std::string iv;
        std::string data;
        // Optional, so a file with no integrity block is told apart from one with another version
        // number.
        std::optional<std::int64_t> integrityV;
        std::string keyId;
        std::string mac;
    };

    // Reads the envelope's members without building the document: `data` is moved out of the parser as is.
    class EnvelopeReader : public nlohmann::json_sax<Json> {
    public:
        explicit EnvelopeReader(Envelope& envelope)
            : m_envelope(envelope)
        {
        }
        bool null() override { return true; }
        bool boolean(bool) override { return true; }
        bool number_integer(number_integer_t value) override { return number(value); }
        bool number_unsigned(number_unsigned_t value) override { return number(static_cast<std::int64_t>(value)); }
        bool number_float(number_float_t, const string_t&) override { return true; }
        bool string(string_t& value) override
        {
            if (m_depth == 1) {
                if (m_key == "format")
                    m_envelope.format = std::move(value);
                else if (m_key == "salt")
                    m_envelope.salt = std::move(value);
                else if (m_key == "iv")
                    m_envelope.iv = std::move(value);
                else if (m_key == "data")
                    m_envelope.data = std::move(value);
            } else if (m_depth == 2 && m_inIntegrity) {
                if (m_key == "keyId")
                    m_envelope.keyId = std::move(value);
                else if (m_key == "mac")
                    m_envelope.mac = std::move(value);
            }
            return true;
        }
        bool binary(binary_t&) override { return true; }
        bool start_object(std::size_t) override
        {
            if (m_depth == 0)
                m_topIsObject = true;
            // m_key still holds the last key read, so this is true only for an object opened as
            // the value of "integrity" at the top level.
            m_inIntegrity = m_depth == 1 && m_key == "integrity";
            ++m_depth;
            return true;
        }
        bool key(string_t& value) override
        {
            m_key = std::move(value);
            return true;
        }
        bool end_object() override
        {
            --m_depth;
            if (m_depth == 1)
                m_inIntegrity = false;
            return true;
        }
        bool start_array(std::size_t) override
        {
            ++m_depth;
            return true;
        }
        bool end_array() override
        {
            --m_depth;
            return true;
        }
        // Returning false stops parsing; readEnvelope then refuses the file.
        bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

        bool topIsObject() const { return m_topIsObject; }

    private:
        bool number(std::int64_t value)
        {
            if (m_depth == 2 && m_inIntegrity && m_key == "v")
                m_envelope.integrityV = value;
            return true;
        }

        Envelope& m_envelope;
        int m_depth = 0;
        bool m_inIntegrity = false;
        bool m_topIsObject = false;
        std::string m_key;
    };

    // An unreadable file gets its own message. A parse failure, a top level that is not an object
    // or a wrong format all refuse it as not a backup.
    Envelope readEnvelope(const std::filesystem::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            throw UserError("Fichier illisible.");
        Envelope envelope;
        EnvelopeReader reader(envelope);
        bool parsed = false;
        try {
            parsed = Json::sax_parse(in, &reader);
        } catch (const Json::exception&) {
            parsed = false;
        }
        if (!parsed || !reader.topIsObject() || envelope.format != "moranda-backup")
            throw UserError(kNotBackup);
        return envelope;
    }

    // The encrypted bytes of the envelope, decoded and decrypted piece by piece; the authentication tag is
    // checked when the last piece has been given.
    class Decryption {
    public:
        // m_text refers to the envelope's data, so the envelope must outlive this object. Padding
        // is counted from the trailing '=' signs: 28 characters with one '=' decode to 21 − 1 = 20
        // bytes, that is 4 cipher bytes and a 16-byte tag.
        Decryption(const Envelope& envelope, const Bytes& key)
            : m_text(envelope.data)
        {
            auto nonce = hexToBytes(envelope.iv);
            std::size_t padding = 0;
            if (!m_text.empty() && m_text.back() == '=')
                padding = m_text.size() >= 2 && m_text[m_text.size() - 2] == '=' ? 2 : 1;
            // The nonce must be 12 bytes, the text a whole number of base64 groups, and long
            // enough to hold at least the tag.
            if (!nonce || nonce->size() != kNonceBytes || m_text.size() % 4 != 0 || m_text.size() / 4 * 3 < kTagBytes + padding)
                throw UserError(kWrongPassword);
            m_cipherBytes = m_text.size() / 4 * 3 - padding - kTagBytes;
            if (EVP_DecryptInit_ex(m_cipher.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
                || EVP_CIPHER_CTX_ctrl(m_cipher.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce->size()), nullptr)
                    != 1
                || EVP_DecryptInit_ex(m_cipher.ctx, nullptr, nullptr, key.data(), nonce->data()) != 1)
                throw std::runtime_error("AES-GCM indisponible");
        }

        // The next piece of compressed bytes; false at the end, after a good tag. A bad tag or a bad character
        // refuses the file.
        bool next(Bytes& piece)
        {
            // Text is decoded 262,144 characters at a time, a multiple of 4, so each slice decodes
            // on its own. Bytes past m_cipherBytes collect in m_tag, whose 16 bytes may span two
            // slices. The loop goes on while a slice yields only tag bytes.
            piece.clear();
            while (piece.empty()) {
                if (m_offset >= m_text.size())
                    return finish();
                std::size_t length = std::min(kTextPiece, m_text.size() - m_offset);
                auto bytes = base64Decode(std::string_view(m_text).substr(m_offset, length));
                m_offset += length;
                if (!bytes)
                    throw UserError(kWrongPassword);
                std::size_t cipher = 0;
                if (m_decoded < m_cipherBytes)
                    cipher = std::min<std::size_t>(bytes->size(), m_cipherBytes - m_decoded);
                // The part of this slice after the cipher bytes, empty until the tag is reached.
                m_tag.insert(m_tag.end(), bytes->begin() + static_cast<std::ptrdiff_t>(cipher), bytes->end());
                m_decoded += bytes->size();
                if (cipher > 0) {
                    piece.resize(cipher + 16);
                    int length2 = 0;
                    EVP_DecryptUpdate(m_cipher.ctx, piece.data(), &length2, bytes->data(), static_cast<int>(cipher));
                    piece.resize(static_cast<std::size_t>(length2));
                }
            }
            return true;
        }

    private:
        // The first call checks the collected tag and the GCM final step; a wrong password or
        // altered bytes fail here. Later calls just report the end.
        bool finish()
        {
            if (m_finished)
                return false;
            m_finished = true;
            if (m_tag.size() != kTagBytes
                || EVP_CIPHER_CTX_ctrl(m_cipher.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), m_tag.data())
                    != 1)
                throw UserError(kWrongPassword);
            Bytes rest(16);
            int length = 0;
            if (EVP_DecryptFinal_ex(m_cipher.ctx, rest.data(), &length) != 1)
                throw UserError(kWrongPassword);
            return false;
        }

        const std::string& m_text;
        EvpCipher m_cipher;
        std::size_t m_offset = 0;
        std::size_t m_decoded = 0;
        std::size_t m_cipherBytes = 0;
        Bytes m_tag;
        bool m_finished = false;
    };

    // The decompressed content as a stream for the JSON reader, with the limits that stop a file claiming
    // more than it should.
    class ContentBuffer : public std::streambuf {
    public:
        // inflateInit2 with 15 + 16 accepts only a gzip-wrapped stream, as SealedWriter writes it.
        ContentBuffer(const Envelope& envelope, const Bytes& key)
            : m_decryption(envelope, key)
        {
            if (inflateInit2(&m_zip, 15 + 16) != Z_OK)
                throw std::runtime_error("gzip indisponible");
            m_out.resize(kPiece);
        }
        ~ContentBuffer() override { inflateEnd(&m_zip); }

        // Bytes produced so far, minus those still waiting in the get area.
        std::uint64_t consumed() const { return m_total - static_cast<std::uint64_t>(egptr() - gptr()); }
        // Bytes read since the last mark: one value of the JSON reader can never exceed the record limit.
        void mark() { m_mark = consumed(); }

    protected:
        // The per-mark limit is checked only when the buffer is refilled, so it is enforced in
        // steps of at most one 256 KiB block. Z_BUF_ERROR is tolerated because inflate may make no
        // progress until more input arrives. Input ending before the gzip end mark refuses the
        // file.
        int_type underflow() override
        {
            if (gptr() < egptr())
                return traits_type::to_int_type(*gptr());
            if (consumed() - m_mark > kMaxRecordBytes)
                throw ReadFailure { kTooLarge };
            while (!m_ended) {
                if (m_zip.avail_in == 0) {
                    if (!m_decryption.next(m_in)) {
                        // The compressed stream ended before its end mark.
                        throw ReadFailure { kUnreadable };
                    }
                    m_zip.next_in = m_in.data();
                    m_zip.avail_in = static_cast<uInt>(m_in.size());
                }
                m_zip.next_out = reinterpret_cast<Bytef*>(m_out.data());
                m_zip.avail_out = static_cast<uInt>(m_out.size());
                int status = inflate(&m_zip, Z_NO_FLUSH);
                if (status == Z_STREAM_END)
                    m_ended = true;
                else if (status != Z_OK && status != Z_BUF_ERROR)
                    throw ReadFailure { kUnreadable };
                std::size_t produced = m_out.size() - m_zip.avail_out;
                if (produced > 0) {
                    m_total += produced;
                    // The running total is checked after each block, so no file can make the
                    // reader inflate more than 16 GiB.
                    if (m_total > kMaxContentBytes)
                        throw ReadFailure { kTooLarge };
                    setg(m_out.data(), m_out.data(), m_out.data() + produced);
                    return traits_type::to_int_type(*gptr());
                }
            }
            return traits_type::eof();
        }

    private:
        Decryption m_decryption;
        z_stream m_zip {};
        Bytes m_in;
        std::string m_out;
        std::uint64_t m_total = 0;
        std::uint64_t m_mark = 0;
        bool m_ended = false;
    };

    // What the content's top level says, gathered while its records go by.
    struct ContentHead {
        std::optional<std::string> format;
        std::optional<Json> v;
        std::string createdAt, schoolName, acronym, deviceId, posteCode;
        bool tablesSeen = false;
        bool tablesIsObject = false;
        bool badTable = false;
        // A table key is entered here with 0 as soon as it is seen, so an empty table still counts
        // as present and gets replaced.
        std::map<std::string, std::int64_t> counts;
    };

    using RecordVisitor = std::function<void(const std::string& table, Json&& record)>;

    // Walks the content: the top-level members are kept, each record of a synchronised table is built on its
    // own and handed to the visitor, everything else is read past without being kept.
    class ContentReader : public nlohmann::json_sax<Json> {
    public:
        ContentReader(ContentHead& head, ContentBuffer& buffer, RecordVisitor visit)
            : m_head(head)
            , m_buffer(buffer)
            , m_visit(std::move(visit))
        {
        }

        bool null() override { return scalar(Json()); }
        bool boolean(bool value) override { return scalar(Json(value)); }
        bool number_integer(number_integer_t value) override { return scalar(Json(value)); }
        bool number_unsigned(number_unsigned_t value) override { return scalar(Json(value)); }
        bool number_float(number_float_t value, const string_t&) override { return scalar(Json(value)); }
        bool string(string_t& value) override { return scalar(Json(std::move(value))); }
        bool binary(binary_t& value) override { return scalar(Json::binary(std::move(value))); }

        bool start_object(std::size_t) override { return open(true); }
        bool start_array(std::size_t) override { return open(false); }
        bool end_object() override { return close(); }
        bool end_array() override { return close(); }
        bool key(string_t& value) override
        {
            // Each token resets the byte window of ContentBuffer, so only one oversized value can
            // trip the 64 MiB limit.
            m_buffer.mark();
            if (m_depth == 1)
                m_topKey = value;
            else if (m_depth == 2 && m_inTables)
                startTable(value);
            m_key = std::move(value);
            return true;
        }
        bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override
        {
            m_failed = true;
            return false;
        }
        bool failed() const { return m_failed; }

    private:
        // Unknown or non-synchronised tables leave m_table empty; their arrays are then neither
        // counted nor visited.
        void startTable(const std::string& name)
        {
            m_table.clear();
            if (isKnownTable(name) && tableDef(name).synchronised) {
                m_table = name;
                m_head.counts.try_emplace(name, 0);
            }
        }

        bool inRecord() const { return !m_stack.empty(); }

        // A value inside the record being built.
        Json* place(Json value)
        {
            Json& parent = *m_stack.back();
            if (parent.is_object()) {
                auto& slot = parent[m_key];
                slot = std::move(value);
                return &slot;
            }
            parent.push_back(std::move(value));
            return &parent.back();
        }

        bool scalar(Json value)
        {
            m_buffer.mark();
            if (inRecord()) {
                place(std::move(value));
                return true;
            }
            if (m_depth == 1) {
                const std::string& k = m_topKey;
                // A format that is not a string is stored as "?", which never matches the expected
                // format.
                if (k == "format")
                    m_head.format = value.is_string() ? value.get<std::string>() : std::string("?");
                else if (k == "v")
                    m_head.v = value;
                else if (k == "createdAt" && value.is_string())
                    m_head.createdAt = value.get<std::string>();
                else if (k == "schoolName" && value.is_string())
                    m_head.schoolName = value.get<std::string>();
                else if (k == "acronym" && value.is_string())
                    m_head.acronym = value.get<std::string>();
                else if (k == "deviceId" && value.is_string())
                    m_head.deviceId = value.get<std::string>();
                else if (k == "posteCode" && value.is_string())
                    m_head.posteCode = value.get<std::string>();
                else if (k == "tables")
                    m_head.tablesSeen = true;
            } else if (m_depth == 2 && m_inTables && !m_table.empty()) {
                // A known table whose value is a scalar instead of an array, or a scalar record at
                // depth 3, marks the file as having a bad table.
                m_head.badTable = true;
            } else if (m_depth == 3 && m_inTableList) {
                m_head.badTable = true;
            }
            return true;
        }

        bool open(bool object)
        {
            m_buffer.mark();
            if (inRecord()) {
                m_stack.push_back(place(object ? Json::object() : Json::array()));
            } else if (m_depth == 1 && m_topKey == "tables") {
                m_head.tablesSeen = true;
                m_head.tablesIsObject = object;
                m_inTables = object;
            } else if (m_depth == 2 && m_inTables && !m_table.empty()) {
                // A known table must hold an array; an object in its place is a bad table.
                if (object)
                    m_head.badTable = true;
                else
                    m_inTableList = true;
            } else if (m_depth == 3 && m_inTableList) {
                if (object) {
                    // Each record at depth 3 starts a fresh object that becomes the root of the
                    // stack.
                    m_record = Json::object();
                    m_stack.push_back(&m_record);
                } else {
                    m_head.badTable = true;
                }
            }
            ++m_depth;
            return true;
        }

        bool close()
        {
            m_buffer.mark();
            --m_depth;
            // Closing the record's root empties the stack and hands the record on.
            if (inRecord()) {
                m_stack.pop_back();
                if (m_stack.empty())
                    endRecord();
                return true;
            }
            if (m_depth == 2 && m_inTableList)
                m_inTableList = false;
            else if (m_depth == 1 && m_inTables)
                m_inTables = false;
            return true;
        }

        // A record without a non-empty string id marks a bad table and is not counted. After a bad
        // table is marked, records are still counted but no longer visited.
        void endRecord()
        {
            auto id = m_record.find("id");
            if (id == m_record.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
                m_head.badTable = true;
                return;
            }
            ++m_head.counts[m_table];
            if (m_visit && !m_head.badTable)
                m_visit(m_table, std::move(m_record));
            m_record = Json();
        }

        ContentHead& m_head;
        ContentBuffer& m_buffer;
        RecordVisitor m_visit;
        int m_depth = 0;
        std::string m_key;
        std::string m_topKey;
        std::string m_table;
        bool m_inTables = false;
        bool m_inTableList = false;
        bool m_failed = false;
        Json m_record;
        std::vector<Json*> m_stack;
    };

    // One pass over the content; refuses in the order of the checks once the whole content has been read.
    ContentHead readContent(const Envelope& envelope, const Bytes& key, const RecordVisitor& visit)
    {
        ContentHead head;
        ContentBuffer buffer(envelope, key);
        std::istream in(&buffer);
        ContentReader reader(head, buffer, visit);
        bool parsed = false;
        try {
            parsed = Json::sax_parse(in, &reader, nlohmann::detail::input_format_t::json, true);
        } catch (const ReadFailure& failure) {
            throw UserError(failure.message);
        } catch (const Json::exception&) {
            parsed = false;
        }
        if (!parsed || reader.failed())
            throw UserError(kUnreadable);
        if (head.format != "moranda-data")
            throw UserError(kUnknownContent);
        if (!head.v || !head.v->is_number())
            throw UserError(kUnknownContent);
        // Export writes version 2, so 2 or lower reads and anything above is newer.
        if (head.v->get<double>() > 2)
            throw UserError(kNewer);
        if (!head.tablesIsObject || head.counts.empty())
            throw UserError(kEmpty);
        if (head.badTable)
            throw UserError(kBadTable);
        return head;
    }

    // Decryption and integrity, before anything of the content is read.
    struct Opened {
        Envelope envelope;
        Bytes key;
        bool verified = false;
    };

    // Decrypts the whole file once before any content is trusted, so a wrong password fails on the
    // GCM tag here. The MAC is checked only when the file says integrity v1, this workstation has
    // a backup key and the key ids match. A file from another workstation still opens, unverified.
    Opened openBackup(Store& store, const std::filesystem::path& file, std::string_view password)
    {
        Opened opened { readEnvelope(file), {}, false };
        auto salt = hexToBytes(opened.envelope.salt);
        if (!salt || salt->size() != kSaltBytes)
            throw UserError(kWrongPassword);
        opened.key = deriveKey(password, *salt);
        auto backupKey = existingBackupKey(store);
        opened.verified = backupKey && opened.envelope.integrityV == 1 && opened.envelope.keyId == keyIdOf(*backupKey);
        std::optional<Hmac> mac;
        if (opened.verified)
            mac.emplace(*backupKey);
        Decryption decryption(opened.envelope, opened.key);
        Bytes piece;
        while (decryption.next(piece))
            if (mac)
                mac->update(piece.data(), piece.size());
        if (mac && mac->hex() != opened.envelope.mac)
            throw UserError(kAltered);
        return opened;
    }

    // Only ASCII letters and digits are kept, upper-cased: "12-ab 3" gives "12AB3".
    std::string taxNumber(std::string_view nif)
    {
        std::string out;
        for (char c : nif)
            if (std::isalnum(static_cast<unsigned char>(c)))
                out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return out;
    }

    // Tables in the file are replaced, even if empty; the others are kept. The school match is
    // decided this way: no own name and no own tax number means a new workstation; a tax number
    // missing on either side means unverifiable; otherwise the numbers are compared. The file's
    // name falls back to its top-level schoolName. The confirmation word is the cleaned file name,
    // or "REMPLACER" when it is empty.
    RestoreInfo describe(Store& store, const ContentHead& head, const Json& fileIdentity, bool verified)
    {
        RestoreInfo info;
        info.createdAt = head.createdAt;
        info.schoolName = head.schoolName;
        info.posteCode = head.posteCode;
        info.verified = verified;
        for (const auto& table : synchronisedTables()) {
            if (auto it = head.counts.find(table); it != head.counts.end()) {
                info.counts.push_back({ table, it->second });
                info.replacedTables.push_back(table);
            } else {
                info.keptTables.push_back(table);
            }
        }
        Json own;
        {
            ReadTx read(store);
            own = storedSettingsValue(read, "identity");
        }
        std::string ownName = textValue(own, "name"), ownNif = taxNumber(textValue(own, "nif"));
        std::string fileName = textValue(fileIdentity, "name");
        if (text::trim(fileName).empty())
            fileName = head.schoolName;
        std::string fileNif = taxNumber(textValue(fileIdentity, "nif"));
        SchoolCheck& school = info.school;
        if (text::trim(ownName).empty() && ownNif.empty())
            school.match = SchoolMatch::PosteNeuf;
        else if (ownNif.empty() || fileNif.empty())
            school.match = SchoolMatch::NonVerifiable;
        else
            school.match = ownNif == fileNif ? SchoolMatch::MemeEcole : SchoolMatch::AutreEcole;
        school.fileName = cleanSchoolName(fileName);
        school.posteName = cleanSchoolName(ownName);
        school.confirmWord = school.fileName.empty() ? "REMPLACER" : school.fileName;
        return info;
    }

    struct Inspected {
        Opened opened;
        RestoreInfo info;
    };

    using IdsByTable = std::unordered_map<std::string, std::unordered_set<std::string>>;

    // Reads the whole file once; the ids of its records are gathered when asked.
    Inspected inspect(Store& store, const std::filesystem::path& file, std::string_view password, IdsByTable* ids = nullptr)
    {
        Opened opened = openBackup(store, file, password);
        Json identity = Json::object();
        ContentHead head = readContent(opened.envelope, opened.key, [&](const std::string& table, Json&& record) {
            if (ids)
                (*ids)[table].insert(record["id"].get<std::string>());
            if (table == "settings" && record["id"] == "identity" && record.contains("value")
                && record["value"].is_object())
                identity = record["value"];
        });
        RestoreInfo info = describe(store, head, identity, opened.verified);
        return { std::move(opened), std::move(info) };
    }

    bool holdsSchoolData(Store& store)
    {
        ReadTx read(store);
        return read.count("users") > 0 || read.count("payments") > 0 || read.count("cashClosures") > 0;
    }

    // Trims and folds runs of space, tab, CR and LF into single spaces: "  a \t b " gives "a b".
    std::string normalSpaces(std::string_view text)
    {
        std::string out;
        bool space = false;
        for (char c : text) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                space = true;
                continue;
            }
            if (space && !out.empty())
                out += ' ';
            space = false;
            out += c;
        }
        return out;
    }

    // If normalisation is unavailable or fails, the text is returned as given.
    std::string nfc(std::string_view text)
    {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
        if (U_FAILURE(status))
            return std::string(text);
        icu::UnicodeString normal = normalizer->normalize(icu::UnicodeString::fromUTF8(text), status);
        std::string out;
        if (U_FAILURE(status))
            return std::string(text);
        normal.toUTF8String(out);
        return out;
    }


}

// Characters are counted as UTF-8 code points by skipping continuation bytes (10xxxxxx), so "é"
// counts once. The 72-byte limit applies to bytes. Every check is listed, passed or not; only
// ASCII letters, digits and the listed symbols count.
std::vector<PasswordCheck> backupPasswordChecks(std::string_view password)
{
    const std::string weak = "Mot de passe de la sauvegarde trop faible : 12 caractères au moins, avec une minuscule, "
                             "une majuscule, un chiffre et un symbole.";
    std::size_t characters = 0;
    bool lower = false, upper = false, digit = false, symbol = false;
    const std::string_view symbols = "!@#$%^&*()_+-=[]{};'\\:<>?,./~|\"`";
    for (unsigned char c : password) {
        if ((c & 0xC0) != 0x80)
            ++characters;
        lower = lower || (c >= 'a' && c <= 'z');
        upper = upper || (c >= 'A' && c <= 'Z');
        digit = digit || (c >= '0' && c <= '9');
        symbol = symbol || symbols.find(static_cast<char>(c)) != std::string_view::npos;
    }
    std::vector<PasswordCheck> checks {
        { "length", "12 caractères au moins (" + std::to_string(characters) + " saisis)", characters >= 12, weak },
        { "lower", "une minuscule", lower, weak },
        { "upper", "une majuscule", upper, weak },
        { "digit", "un chiffre", digit, weak },
        { "symbol", "un symbole", symbol, weak },
    };
    if (password.size() > 72)
        checks.push_back(
            { "bytes", "72 octets au plus", false, "Mot de passe de la sauvegarde trop long : 72 octets au plus." });
    return checks;
}

// The message of the first failing check, or nullopt when all pass.
std::optional<std::string> backupPasswordProblem(std::string_view password)
{
    for (const auto& check : backupPasswordChecks(password))
        if (!check.passed)
            return check.message;
    return std::nullopt;
}

// Characters forbidden in file names, and spaces, become '-': "C.S. Le Savoir" gives
// "C.S.-Le-Savoir". An empty acronym gives "ecole".
std::string backupFileName(Store& store)
{
    std::string acronym;
    {
        ReadTx read(store);
        acronym = text::trim(textValue(storedSettingsValue(read, "identity"), "acronym"));
    }
    std::string safe;
    for (char c : acronym)
        safe += std::string_view("/\\:*?\"<>| ").find(c) == std::string_view::npos ? c : '-';
    return "Moranda_" + (safe.empty() ? std::string("ecole") : safe) + "_" + store.clock().today() + "_"
        + getDevice(store).posteCode + ".mobak";
}

struct BackupWriter::State {
    State(std::ostream& stream, Bytes key)
        : out(stream)
        , start(stream.tellp())
        , macKey(std::move(key))
    {
    }
    std::ostream& out;
    // Position when the writer started, so finish returns only the bytes this backup wrote.
    std::ostream::pos_type start;
    Bytes macKey;
    std::optional<SealedWriter> sealed;
};

// The backup key is fetched or created first, in its own transaction. Each backup gets a fresh
// salt and nonce. The envelope opens a "data" string that the sealed writer fills with base64, so
// nothing else may be written to out until finish.
BackupWriter::BackupWriter(Store& store, std::string_view password, std::ostream& out)
{
    Bytes macKey = workstationBackupKey(store);
    Bytes salt = store.random().bytes(kSaltBytes);
    Bytes nonce = store.random().bytes(kNonceBytes);
    Bytes key = deriveKey(password, salt);
    m = std::make_unique<State>(out, macKey);
    out << R"({"format":"moranda-backup","v":1,"salt":")" << bytesToHex(salt) << R"(","iv":")" << bytesToHex(nonce)
        << R"(","data":")";
    m->sealed.emplace(out, key, nonce, macKey);
}

BackupWriter::~BackupWriter() = default;

void BackupWriter::write(std::string_view content) { m->sealed->write(content); }

// Closes the data string and appends the integrity block with keyId and MAC. A failed stream turns
// into a user message. Returns the size written.
std::int64_t BackupWriter::finish()
{
    std::string mac = m->sealed->finish();
    m->out << R"(","integrity":{"v":1,"keyId":")" << keyIdOf(m->macKey) << R"(","mac":")" << mac << "\"}}";
    m->out.flush();
    if (!m->out)
        throw UserError("La sauvegarde a échoué.");
    return static_cast<std::int64_t>(m->out.tellp() - m->start);
}

// Requires the export permission and a password that passes every check. All tables are read in
// one read transaction. Record text is handed to the writer once it reaches 256 KiB. Progress goes
// from 0 to steps = tables + 1, the last step after finish.
BackupExport exportBackup(Context& ctx, std::string_view password, std::ostream& out, const BackupProgress& progress)
{
    requirePermission(ctx.actor.role, "backup.export",
        "Seuls le fondateur et l’administrateur exportent une sauvegarde : elle contient les finances, la paie et le "
        "journal.");
    if (auto problem = backupPasswordProblem(password))
        throw UserError(*problem);
    Store& store = ctx.store;
    const auto& tables = synchronisedTables();
    const int steps = static_cast<int>(tables.size()) + 1;
    Device device = getDevice(store);

    BackupExport result;
    result.fileName = backupFileName(store);
    BackupWriter writer(store, password, out);
    {
        ReadTx read(store);
        Json identity = storedSettingsValue(read, "identity");
        writer.write(R"({"format":"moranda-data","v":2,"createdAt":)"
            + jsonText(instantFromMs(store.clock().realNowMs())) + ",\"schoolName\":"
            + jsonText(textValue(identity, "name")) + ",\"acronym\":" + jsonText(textValue(identity, "acronym"))
            + ",\"deviceId\":" + jsonText(device.deviceId) + ",\"posteCode\":" + jsonText(device.posteCode)
            + ",\"tables\":{");
        std::string piece;
        int step = 0;
        for (const auto& table : tables) {
            if (progress)
                progress(step, steps);
            // The comma goes before every table but the first, so the tables object stays valid
            // JSON.
            piece = (step == 0 ? "" : ",") + jsonText(table) + ":[";
            std::int64_t count = 0;
            eachRecord(read, table, [&](const Json& record) {
                if (count > 0)
                    piece += ',';
                piece += dumpRecord(encodeBinaryFields(table, record));
                ++count;
                if (piece.size() >= kPiece) {
                    writer.write(piece);
                    piece.clear();
                }
            });
            piece += ']';
            writer.write(piece);
            result.counts.push_back({ table, count });
            ++step;
        }
        writer.write("}}");
    }
    result.size = writer.finish();
    if (progress)
        progress(steps, steps);
    return result;
}

// Kept apart from the export: the audit entry and lastBackupAt are written only when the caller
// confirms the file was saved.
void confirmBackupSaved(Context& ctx, const std::string& fileName)
{
    writeAudit(ctx, { "backup.export", "backup", fileName, "Sauvegarde exportée (" + fileName + ")" });
    updateDevice(ctx.store, { { "lastBackupAt", instantFromMs(ctx.store.clock().realNowMs()) } });
}

std::string_view schoolMatchName(SchoolMatch match)
{
    switch (match) {
    case SchoolMatch::PosteNeuf:
        return "poste_neuf";
    case SchoolMatch::NonVerifiable:
        return "non_verifiable";
    case SchoolMatch::MemeEcole:
        return "meme_ecole";
    case SchoolMatch::AutreEcole:
        return "autre_ecole";
    }
    // Reached only for a value outside the four listed.
    return "";
}

// Linear search; nullopt for a table the file does not hold.
std::optional<std::int64_t> RestoreInfo::count(std::string_view table) const
{
    for (const auto& entry : counts)
        if (entry.table == table)
            return entry.records;
    return std::nullopt;
}

// Control, format and whitespace characters become spaces, runs of spaces fold into one, and the
// result is cut to 100 code points and trimmed again.
std::string cleanSchoolName(std::string_view name)
{
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(name);
    icu::UnicodeString spaced;
    for (int32_t i = 0; i < source.length();) {
        UChar32 c = source.char32At(i);
        auto type = u_charType(c);
        spaced.append(type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || u_isUWhiteSpace(c) ? UChar32(' ') : c);
        i += U16_LENGTH(c);
    }
    std::string text;
    spaced.toUTF8String(text);
    text = normalSpaces(text);
    icu::UnicodeString collapsed = icu::UnicodeString::fromUTF8(text);
    if (collapsed.countChar32() > 100) {
        int32_t end = collapsed.moveIndex32(0, 100);
        collapsed.truncate(end);
        text.clear();
        collapsed.toUTF8String(text);
        text = text::trim(text);
    }
    return text;
}

// Both sides are NFC-normalised and their spaces folded before a French comparison; empty typed
// text never confirms.
bool confirmsSchool(std::string_view typed, std::string_view confirmWord)
{
    std::string a = normalSpaces(nfc(typed)), b = normalSpaces(nfc(confirmWord));
    return !a.empty() && text::compareFrench(a, b) == 0;
}

RestoreInfo inspectBackup(Store& store, const std::filesystem::path& file, std::string_view password)
{
    return inspect(store, file, password).info;
}

// inspect reads the file fully and collects the ids of its records before anything is written; the
// content is then read a second time inside the transaction.
RestoreInfo restoreBackup(Context& ctx, KeyValues& persistent, const std::filesystem::path& file,
    std::string_view password, std::string_view typedConfirmation, const BackupProgress& progress)
{
    Store& store = ctx.store;
    IdsByTable restored;
    auto [opened, info] = inspect(store, file, password, &restored);
    // The permission and a verified file are required only when this workstation already holds
    // users, payments or cash closures.
    if (holdsSchoolData(store)) {
        requirePermission(ctx.actor.role, "backup.restore",
            "Restauration réservée au fondateur, à l’administrateur et au directeur.");
        if (!info.verified)
            throw UserError("Sur un poste qui a déjà les données de l'école, seule une sauvegarde faite sur ce poste "
                            "et intacte peut être restaurée. Pour une autre sauvegarde : « Ajouter un établissement », "
                            "puis « Restaurer »."
                + kUnchanged);
    }
    const SchoolCheck& school = info.school;
    // When confirmation is needed, the typed text must match the confirmation word; the refusal
    // names the file's school only when it belongs to another school.
    if (info.needsConfirmation() && !confirmsSchool(typedConfirmation, school.confirmWord)) {
        if (school.match == SchoolMatch::AutreEcole)
            throw UserError("Restauration refusée : ce fichier appartient à une autre école (« "
                + (school.fileName.empty() ? std::string("sans nom") : school.fileName) + " »). Tapez « "
                + school.confirmWord + " » pour confirmer." + kUnchanged);
        throw UserError("Restauration refusée : impossible de vérifier que ce fichier appartient à cette école. Tapez « "
            + school.confirmWord + " » pour confirmer." + kUnchanged);
    }

    // Total records, used only to scale the progress reports.
    std::int64_t total = 0;
    for (const auto& entry : info.counts)
        total += entry.records;
    try {
        Tx tx(store);
        bool queueForServer = getDevice(store).serverUrl.has_value();
        std::string now = store.clock().nowInstant();
        // The rows the file does not hold go first, so that a row of the file never meets one it replaces on
        // a unique field.
        for (const auto& table : info.replacedTables) {
            // operator[] gives an empty set for a table with no records in the file, so all of its
            // rows are erased.
            const auto& kept = restored[table];
            for (const auto& id : tx.texts(Query { table }, "id"))
                if (!kept.contains(id))
                    tx.erase(table, id);
            // Pending outbox entries and conflicts of a replaced table refer to rows being
            // replaced, so they are removed too.
            for (const auto& entry : tx.where("outbox", "table", table))
                tx.erase("outbox", std::to_string(entry["seq"].get<std::int64_t>()));
            for (const auto& conflict : tx.where("conflicts", "table", table))
                tx.erase("conflicts", conflict["id"].get<std::string>());
        }
        std::int64_t written = 0;
        readContent(opened.envelope, opened.key, [&](const std::string& table, Json&& record) {
            std::string id = record["id"].get<std::string>();
            tx.put(table, decodeBinaryFields(table, record));
            // Once the full pull that follows has brought back what the server holds, the restored rows it did
            // not bring back leave for the server.
            if (queueForServer)
                tx.put("outbox", Json { { "table", table }, { "key", id }, { "at", now }, { "baseVersion", 0 },
                                     { "restored", true } });
            if (store.faultHook)
                store.faultHook("backup.record");
            // One report per 1,000 records: 4,500 in total gives steps out of 5, and the 3,000th
            // record reports (3, 5).
            if (progress && ++written % 1000 == 0)
                progress(static_cast<int>(written / 1000), static_cast<int>(total / 1000 + 1));
        });
        // The pull cursor is reset and a full pull is forced for the next synchronisation.
        updateDevice(store, { { "pullCursor", 0 }, { "lastSyncAt", nullptr }, { "forceFullPull", true } });
        tx.commit();
    } catch (const StorageError& e) {
        // A storage error whose message mentions disk space gets the disk-full wording; every
        // failure is reported with the unchanged-data note.
        bool full = std::string(e.what()).find("Espace disque") != std::string::npos;
        throw UserError(std::string("La restauration n'a pas pu se faire") + (full ? " : plus de place sur cet appareil" : "")
            + "." + kUnchanged);
    } catch (const std::exception&) {
        throw UserError("La restauration n'a pas pu se faire." + kUnchanged);
    }

    std::string summary = "Sauvegarde du " + info.createdAt.substr(0, 10) + " restaurée";
    if (info.needsConfirmation())
        summary += " : sauvegarde de l'école « " + (school.fileName.empty() ? std::string("inconnue") : school.fileName)
            + " » restaurée sur le poste de « "
            + (school.posteName.empty() ? std::string("école sans nom") : school.posteName) + " »";
    // The restore is already committed, so a failure to write its audit entry is ignored rather
    // than reported as a failed restore.
    try {
        writeAudit(ctx, { "backup.restore", "backup", file.filename().string(), summary });
    } catch (const std::exception&) {
    }
    allowAccessRecovery(persistent, store);
    if (progress)
        progress(1, 1);
    return info;
}

}
