#pragma once

// Conversion of typed records to and from their stored JSON. A record type lists its fields once, in a
// `visit` function; fields this version does not know are kept in `unknown` and written back untouched.

#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace moranda {

// The metadata every synchronised record carries; stamped by the write path only.
struct RecordMeta {
    std::string updatedAt;
    std::string updatedBy;
    std::string deviceId;
    std::int64_t version = 0;
};

namespace codec {

    class Writer {
    public:
        explicit Writer(Json& out)
            : m_out(out)
        {
        }
        template <class T> void operator()(const char* name, const T& value) { m_out[name] = value; }
        template <class T> void operator()(const char* name, const std::optional<T>& value)
        {
            if (value)
                m_out[name] = *value;
            else
                m_out.erase(name);
        }
        void meta(const RecordMeta& meta)
        {
            if (!meta.updatedAt.empty())
                m_out["updatedAt"] = meta.updatedAt;
            if (!meta.updatedBy.empty())
                m_out["updatedBy"] = meta.updatedBy;
            if (!meta.deviceId.empty())
                m_out["deviceId"] = meta.deviceId;
            if (meta.version)
                m_out["version"] = meta.version;
        }

    private:
        Json& m_out;
    };

    // What reading does with a field whose stored value has the wrong type: a record refuses it (the row is
    // damaged), a settings section keeps the field's default (a hand-edited or older section still opens).
    enum class WrongType { Refuse, KeepDefault };

    class Reader {
    public:
        explicit Reader(const Json& in, WrongType wrongType = WrongType::Refuse)
            : m_in(in)
            , m_rest(in.is_object() ? in : Json::object())
            , m_wrongType(wrongType)
        {
        }
        template <class T> void operator()(const char* name, T& value)
        {
            auto it = m_in.find(name);
            if (it != m_in.end() && !it->is_null())
                take(*it, value);
            m_rest.erase(name);
        }
        template <class T> void operator()(const char* name, std::optional<T>& value)
        {
            auto it = m_in.find(name);
            if (it != m_in.end() && !it->is_null()) {
                T read {};
                if (take(*it, read))
                    value = std::move(read);
            } else {
                value.reset();
            }
            m_rest.erase(name);
        }
        void meta(RecordMeta& meta)
        {
            (*this)("updatedAt", meta.updatedAt);
            (*this)("updatedBy", meta.updatedBy);
            (*this)("deviceId", meta.deviceId);
            (*this)("version", meta.version);
        }
        Json rest() const { return m_rest; }

    private:
        template <class T> bool take(const Json& stored, T& value)
        {
            if (m_wrongType == WrongType::Refuse) {
                value = stored.template get<T>();
                return true;
            }
            try {
                value = stored.template get<T>();
                return true;
            } catch (const Json::exception&) {
                return false;
            }
        }

        const Json& m_in;
        Json m_rest;
        WrongType m_wrongType;
    };

    template <class T> void write(Json& out, const T& record)
    {
        out = record.unknown.is_object() ? record.unknown : Json::object();
        Writer writer(out);
        visit(writer, const_cast<T&>(record));
    }

    template <class T> void read(const Json& in, T& record, WrongType wrongType = WrongType::Refuse)
    {
        Reader reader(in, wrongType);
        visit(reader, record);
        record.unknown = reader.rest();
    }

}

}

// Defines to_json and from_json of a record type from its `visit` function.
#define MORANDA_RECORD_CODEC(Type)                                                                              \
    void to_json(::moranda::Json& out, const Type& record) { ::moranda::codec::write(out, record); }              \
    void from_json(const ::moranda::Json& in, Type& record) { ::moranda::codec::read(in, record); }
