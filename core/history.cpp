#include "core/history.h"

#include "core/errors.h"
#include "core/format.h"
#include "core/outside_json.h"
#include "core/store.h"
#include "core/text.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace moranda {

namespace {

    Json parseStored(const Json& entry, const char* name)
    {
        if (!entry.contains(name) || entry[name].is_null())
            return Json();
        const Json& raw = entry[name];
        if (!raw.is_string())
            return raw;
        // Audit rows travel between workstations: their texts are read as outside JSON.
        Json parsed = parseOutsideJson(raw.get<std::string>());
        return parsed.is_discarded() ? raw : parsed;
    }

    bool isFieldEntryList(const Json& value)
    {
        return value.is_array() && !value.empty()
            && std::all_of(value.begin(), value.end(),
                [](const Json& e) { return e.is_object() && e.contains("champ"); });
    }

    Json member(const Json& object, const std::string& field)
    {
        return object.is_object() && object.contains(field) ? object[field] : Json();
    }

    std::string userLabel(Reader& reader, const Json& userId)
    {
        if (!userId.is_string() || userId.get<std::string>().empty())
            return "inconnu";
        std::string id = userId.get<std::string>();
        if (auto user = reader.get("users", id)) {
            std::string last = user->value("lastName", std::string());
            if (!last.empty())
                return fmt::formalName(user->value("civility", std::string()), last);
        }
        return id;
    }

    std::string fieldEntryDetail(Reader& reader, const Json& entry)
    {
        std::string device = entry.value("appareil", std::string());
        std::string at = entry.value("le", std::string());
        return " — " + userLabel(reader, member(entry, "utilisateur")) + ", " + (device.empty() ? "?" : device) + ", "
            + (at.empty() ? "?" : fmt::dateTime(at));
    }

    std::vector<std::string> fieldNames(const Json& a, const Json& b)
    {
        std::vector<std::string> names;
        for (const Json* o : { &a, &b })
            if (o->is_object())
                for (const auto& [name, value] : o->items())
                    if (std::find(names.begin(), names.end(), name) == names.end())
                        names.push_back(name);
        return names;
    }

    std::mutex restorersMutex;
    std::map<std::string, HistoryRestorer>& restorers()
    {
        static std::map<std::string, HistoryRestorer> map;
        return map;
    }

}

bool isHiddenHistoryField(const std::string& field)
{
    static const std::set<std::string> hidden { "passwordHash", "passwordSalt", "pinHash", "pinSalt", "updatedAt",
        "updatedBy", "deviceId", "version", "id" };
    return hidden.contains(field);
}

std::string historyFieldLabel(const std::string& field)
{
    static const std::map<std::string, std::string> labels { { "lastName", "Nom" }, { "firstName", "Prénom" },
        { "name", "Nom" }, { "phone", "Téléphone" }, { "address", "Adresse" }, { "guardianName", "Tuteur" },
        { "guardianPhone", "Téléphone du tuteur" }, { "classId", "Classe" }, { "status", "Statut" },
        { "coefficient", "Coefficient" }, { "birthDate", "Date de naissance" }, { "birthPlace", "Lieu de naissance" },
        { "role", "Rôle" }, { "active", "Actif" }, { "mainTeacherId", "Professeur principal" },
        { "archiveReason", "Motif d’archivage" } };
    auto it = labels.find(field);
    return it == labels.end() ? field : it->second;
}

std::string historyValue(const Json& value)
{
    if (value.is_null() || (value.is_string() && value.get<std::string>().empty()))
        return std::string(fmt::kDash);
    if (value.is_boolean())
        return value.get<bool>() ? "oui" : "non";
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number())
        return value.dump();
    return value.dump();
}

std::vector<HistoryEntry> recordHistory(Reader& reader, const std::string& recordId)
{
    std::vector<HistoryEntry> out;
    for (const auto& entry : reader.select(Query { "audit" }.eq("entityId", recordId).order("at", true))) {
        HistoryEntry item;
        item.auditId = entry.value("id", std::string());
        item.heading = fmt::dateTime(entry.value("at", std::string())) + " · " + entry.value("userName", std::string());
        std::string poste = entry.value("poste", std::string());
        if (!poste.empty())
            item.heading += " · " + poste;
        else if (entry.value("deviceId", std::string()) == "serveur")
            item.heading += " · serveur";
        item.summary = entry.value("summary", std::string());

        Json before = parseStored(entry, "before"), after = parseStored(entry, "after");
        if (isFieldEntryList(before) || isFieldEntryList(after)) {
            auto find = [](const Json& list, const std::string& field) -> const Json* {
                if (!list.is_array())
                    return nullptr;
                for (const auto& e : list)
                    if (e.is_object() && e.value("champ", std::string()) == field)
                        return &e;
                return nullptr;
            };
            std::vector<std::string> names;
            for (const Json* list : { &before, &after })
                if (list->is_array())
                    for (const auto& e : *list)
                        if (e.is_object() && e.contains("champ")) {
                            std::string name = e.value("champ", std::string());
                            if (std::find(names.begin(), names.end(), name) == names.end())
                                names.push_back(name);
                        }
            for (const auto& name : names) {
                if (isHiddenHistoryField(name))
                    continue;
                HistoryChange change { name, historyFieldLabel(name) };
                if (const Json* e = find(before, name)) {
                    change.oldRaw = member(*e, "valeur");
                    change.oldValue = historyValue(change.oldRaw);
                    change.oldDetail = fieldEntryDetail(reader, *e);
                }
                if (const Json* e = find(after, name)) {
                    change.newRaw = member(*e, "valeur");
                    change.newValue = historyValue(change.newRaw);
                    change.newDetail = fieldEntryDetail(reader, *e);
                }
                item.changes.push_back(std::move(change));
            }
        } else if (before.is_object() || after.is_object()) {
            for (const auto& name : fieldNames(before, after)) {
                Json a = member(before, name), b = member(after, name);
                if (isHiddenHistoryField(name) || a.dump() == b.dump())
                    continue;
                item.changes.push_back({ name, historyFieldLabel(name), historyValue(a), historyValue(b), a, b });
            }
        }
        out.push_back(std::move(item));
    }
    return out;
}

const std::vector<JournalKind>& journalKinds()
{
    static const std::vector<JournalKind> kinds {
        { "all", "Toutes les actions", {} },
        { "grades", "Notes et évaluations", { "grade", "evaluation", "appreciation", "council" } },
        { "payments", "Paiements et caisse", { "payment", "cash", "sms" } },
        { "students", "Élèves", { "student", "attendance" } },
        { "settings", "Paramètres", { "settings", "class", "subject", "year", "term" } },
        { "users", "Utilisateurs et connexions", { "user", "auth" } },
        { "backup", "Sauvegardes et bulletins", { "backup", "bulletin", "report" } },
    };
    return kinds;
}

JournalPage auditJournal(Reader& reader, const JournalFilter& filter)
{
    constexpr std::int64_t kPageSize = 50;
    Query query { "audit" };
    for (const auto& kind : journalKinds())
        if (kind.key == filter.kind && !kind.prefixes.empty())
            query.where.push_back({ "action", Condition::Op::AnyPrefix, Json(kind.prefixes) });
    if (!filter.userName.empty())
        query.eq("userName", filter.userName);
    // "Du" and "Au" are inclusive on the date part of the instant.
    if (!filter.from.empty())
        query.where.push_back({ "at", Condition::Op::Ge, filter.from });
    if (!filter.to.empty())
        query.where.push_back({ "at", Condition::Op::Lt, filter.to + "T99" });

    JournalPage page;
    page.total = reader.count(query);
    page.pageCount = std::max<std::int64_t>(1, (page.total + kPageSize - 1) / kPageSize);
    page.page = std::clamp<std::int64_t>(filter.page, 1, page.pageCount);
    page.countTitle = std::to_string(page.total) + " entrée" + (page.total > 1 ? "s" : "");

    std::set<std::string> names;
    for (const auto& entry : reader.all("audit"))
        if (auto name = entry.value("userName", std::string()); !name.empty())
            names.insert(name);
    page.userNames.assign(names.begin(), names.end());
    std::sort(page.userNames.begin(), page.userNames.end(), [](const std::string& a, const std::string& b) {
        return text::lessFrench(a, b);
    });

    query.order("at", true).page(kPageSize, (page.page - 1) * kPageSize);
    for (const auto& entry : reader.select(query)) {
        JournalRow row;
        row.id = entry.value("id", std::string());
        row.when = fmt::dateTime(entry.value("at", std::string()));
        row.userName = entry.value("userName", std::string());
        row.summary = entry.value("summary", std::string());
        Json before = parseStored(entry, "before"), after = parseStored(entry, "after");
        row.hasDetails = !before.is_null() || !after.is_null();
        if (row.hasDetails) {
            if (before.is_object() || after.is_object()) {
                for (const auto& name : fieldNames(before, after)) {
                    Json a = member(before, name), b = member(after, name);
                    if (!isHiddenHistoryField(name) && a.dump() != b.dump())
                        row.details.push_back({ name, historyValue(a), historyValue(b) });
                }
                if (row.details.empty())
                    row.detailsMessage = "Aucune différence.";
            } else {
                row.beforeText = before.is_null() ? std::string() : historyValue(before);
                row.afterText = after.is_null() ? std::string() : historyValue(after);
            }
        } else {
            row.detailsMessage = "Aucun détail enregistré pour cette action.";
        }
        page.rows.push_back(std::move(row));
    }
    return page;
}

void registerHistoryRestorer(const std::string& table, HistoryRestorer restorer)
{
    std::lock_guard lock(restorersMutex);
    restorers()[table] = std::move(restorer);
}

bool hasHistoryRestorer(const std::string& table)
{
    std::lock_guard lock(restorersMutex);
    return restorers().contains(table);
}

void restoreHistoryValue(Context& ctx, const std::string& table, const std::string& id, const std::string& field,
    const Json& value)
{
    if (ctx.actor.role != "directeur" && ctx.actor.role != "admin")
        throw PermissionError("Seuls le directeur et l’admin peuvent restaurer une valeur.");
    HistoryRestorer restorer;
    {
        std::lock_guard lock(restorersMutex);
        if (auto it = restorers().find(table); it != restorers().end())
            restorer = it->second;
    }
    if (isHiddenHistoryField(field) || !restorer)
        throw StateError("Ce champ ne se restaure pas.");
    Json current;
    {
        ReadTx read(ctx.store);
        auto stored = read.get(table, id);
        if (!stored)
            throw NotFoundError("Fiche introuvable sur ce poste.");
        current = member(*stored, field);
    }
    restorer(ctx, id, field, value,
        AuditDescription { "history.restore", table, id, "Valeur restaurée depuis l’historique : " + field, current,
            value });
}

}
