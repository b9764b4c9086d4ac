#pragma once

// Typed access to the store for domain code: records come back as their structs, writes go through the
// write path.

#include "core/errors.h"
#include "core/records.h"
#include "core/store.h"
#include "core/write_path.h"

namespace moranda {

template <class R> std::optional<R> getRecord(Reader& reader, const std::string& id)
{
    auto doc = reader.get(R::kTable, id);
    if (!doc)
        return std::nullopt;
    return doc->template get<R>();
}

// The record, or NotFoundError with the sentence naming what is missing ("Classe introuvable.").
template <class R> R requireRecord(Reader& reader, const std::string& id, const char* missing)
{
    auto record = getRecord<R>(reader, id);
    if (!record)
        throw NotFoundError(missing);
    return *record;
}

template <class R> std::vector<R> selectRecords(Reader& reader, Query query)
{
    query.table = R::kTable;
    std::vector<R> out;
    for (const auto& doc : reader.select(query))
        out.push_back(doc.template get<R>());
    return out;
}

template <class R> std::vector<R> findRecords(Reader& reader, const std::string& field, const Json& value)
{
    Query query;
    query.eq(field, value);
    return selectRecords<R>(reader, std::move(query));
}

template <class R> R saveRecord(Context& ctx, const R& record, const std::vector<AuditDescription>& audits = {})
{
    return saveRecord(ctx, R::kTable, Json(record), audits).template get<R>();
}

template <class R>
std::vector<R> saveRecords(Context& ctx, const std::vector<R>& records, const std::vector<AuditDescription>& audits = {})
{
    std::vector<Json> docs(records.begin(), records.end());
    std::vector<R> out;
    for (const auto& doc : saveRecords(ctx, R::kTable, docs, audits))
        out.push_back(doc.template get<R>());
    return out;
}

}
