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

    class Reader {
    public:
        explicit Reader(const Json& in)
            : m_in(in)
            , m_rest(in.is_object() ? in : Json::object())
        {
        }
        template <class T> void operator()(const char* name, T& value)
        {
            auto it = m_in.find(name);
            if (it != m_in.end() && !it->is_null())
                value = it->template get<T>();
            m_rest.erase(name);
        }
        template <class T> void operator()(const char* name, std::optional<T>& value)
        {
            auto it = m_in.find(name);
            if (it != m_in.end() && !it->is_null())
                value = it->template get<T>();
            else
                value.reset();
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
        const Json& m_in;
        Json m_rest;
    };

    template <class T> void write(Json& out, const T& record)
    {
        out = record.unknown.is_object() ? record.unknown : Json::object();
        Writer writer(out);
        visit(writer, const_cast<T&>(record));
    }

    template <class T> void read(const Json& in, T& record)
    {
        Reader reader(in);
        visit(reader, record);
        record.unknown = reader.rest();
    }

}

}

// Defines to_json and from_json of a record type from its `visit` function.
#define MORANDA_RECORD_CODEC(Type)                                                                              \
    void to_json(::moranda::Json& out, const Type& record) { ::moranda::codec::write(out, record); }              \
    void from_json(const ::moranda::Json& in, Type& record) { ::moranda::codec::read(in, record); }
