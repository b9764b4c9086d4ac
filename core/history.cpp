/*
 * Turns rows of the audit table into readable history: a list of changed fields per record, a
 * filtered and paginated journal, and the restoring of one earlier value. An audit row's before
 * and after hold either plain objects of fields or lists of field entries carrying "champ",
 * "valeur", "utilisateur", "appareil" and "le". Both shapes are read through parseStored and
 * compared field by field. Labels come from a per-table map, then a common map. Values are
 * resolved through referenced records, role labels, per-field code labellers, and phone, money,
 * mark and date formatting. Code labellers and restorers sit in two mutex-guarded registries
 * filled through registerFieldCodes and registerHistoryRestorer.
 */
#include "core/history.h"

#include "core/errors.h"
#include "core/format.h"
#include "core/outside_json.h"
#include "core/permissions.h"
#include "core/phone.h"
#include "core/schema.h"
#include "core/store.h"
#include "core/text.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <set>

namespace moranda {

namespace {

    Json parseStored(const Json& entry, const char* name)
    {
        // A missing or null column reads as null JSON, which callers treat as nothing recorded.
        if (!entry.contains(name) || entry[name].is_null())
            return Json();
        const Json& raw = entry[name];
        if (!raw.is_string())
            return raw;
        // Audit rows travel between workstations: their texts are read as outside JSON.
        Json parsed = parseOutsideJson(raw.get<std::string>());
        // Text that does not parse as JSON is kept as the plain string, so it still shows as a
        // value.
        return parsed.is_discarded() ? raw : parsed;
    }

    bool isFieldEntryList(const Json& value)
    {
        // The list shape needs a non-empty array whose every element is an object with "champ". An
        // empty array falls through to the other readings.
        return value.is_array() && !value.empty()
            && std::all_of(value.begin(), value.end(),
                [](const Json& e) { return e.is_object() && e.contains("champ"); });
    }

    Json member(const Json& object, const std::string& field)
    {
        // A missing member, or any member of a non-object, reads as null instead of throwing.
        return object.is_object() && object.contains(field) ? object[field] : Json();
    }

    std::string userLabel(Reader& reader, const Json& userId)
    {
        // Falls back to the raw identifier when the user is not on this workstation or has no last
        // name. Without any identifier the label is "inconnu".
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
        // Produces " — M. Sow, <workstation>, DD/MM/YYYY à HH:MM", with "?" in place of a missing
        // workstation or time.
        return " — " + userLabel(reader, member(entry, "utilisateur")) + ", " + (device.empty() ? "?" : device) + ", "
            + (at.empty() ? "?" : fmt::dateTime(at));
    }

    std::vector<std::string> fieldNames(const Json& a, const Json& b)
    {
        std::vector<std::string> names;
        // Builds the union of both objects' keys without repeats, the first object's keys first. A
        // field present on only one side therefore still gets compared.
        for (const Json* o : { &a, &b })
            if (o->is_object())
                for (const auto& [name, value] : o->items())
                    if (std::find(names.begin(), names.end(), name) == names.end())
                        names.push_back(name);
        return names;
    }

    std::mutex restorersMutex;
    // The registry is a function-local static, so it exists from first use; restorersMutex guards
    // every access to it.
    std::map<std::string, HistoryRestorer>& restorers()
    {
        static std::map<std::string, HistoryRestorer> map;
        return map;
    }

}

bool isHiddenHistoryField(const std::string& field)
{
    static const std::set<std::string> hidden { "passwordHash", "passwordSalt", "pinHash", "pinSalt", "updatedAt",
        "updatedBy", "deviceId", "version", "id", "searchKey", "photoId", "guardianKey", "lastLoginAt" };
    // Besides the fixed list, any field ending in "Hash" or "Salt" is hidden.
    return hidden.contains(field) || field.ends_with("Hash") || field.ends_with("Salt");
}

namespace {

    // An audit entity ("student", "class_subject") names its table ("students", "classSubjects").
    std::string tableOf(const std::string& entity)
    {
        // An exact table name wins. Otherwise each "_x" pair becomes "X", then "s" and then "es"
        // are appended and tried. A name matching nothing comes back unchanged.
        if (isKnownTable(entity))
            return entity;
        std::string camel;
        for (std::size_t i = 0; i < entity.size(); ++i)
            if (entity[i] == '_' && i + 1 < entity.size())
                camel += static_cast<char>(std::toupper(static_cast<unsigned char>(entity[++i])));
            else
                camel += entity[i];
        for (const char* plural : { "s", "es" })
            if (isKnownTable(camel + plural))
                return camel + plural;
        return isKnownTable(camel) ? camel : entity;
    }

    // The labels of the forms. A field keeps one label everywhere, except where a table's form names it
    // otherwise.
    const std::map<std::string, std::string>& commonLabels()
    {
        static const std::map<std::string, std::string> labels {
            { "lastName", "Nom" }, { "firstName", "Prénom" }, { "name", "Nom" }, { "phone", "Téléphone" },
            { "address", "Adresse" }, { "guardianName", "Tuteur" }, { "guardianPhone", "Téléphone du tuteur" },
            { "classId", "Classe" }, { "status", "Statut" }, { "coefficient", "Coefficient" },
            { "birthDate", "Date de naissance" }, { "birthPlace", "Lieu de naissance" }, { "role", "Rôle" },
            { "active", "Actif" }, { "mainTeacherId", "Professeur principal" },
            { "archiveReason", "Motif d’archivage" }, { "matricule", "Matricule" }, { "sex", "Sexe" },
            { "bloodGroup", "Groupe sanguin" }, { "allergies", "Allergies" }, { "repeating", "Redoublant(e)" },
            { "enrolledAt", "Date d'inscription" }, { "guardianRelation", "Lien de parenté" },
            { "contacts", "Parents à prévenir" }, { "discount", "Réduction sur les frais" },
            { "notes", "Notes internes" }, { "pastClassIds", "Classes précédentes" },
            { "history", "Décisions de fin d'année" }, { "archivedAt", "Date de sortie" },
            { "archiveNote", "Précision sur la sortie" }, { "label", "Libellé" }, { "startDate", "Début" },
            { "endDate", "Fin" }, { "current", "Année en cours" }, { "yearId", "Année scolaire" },
            { "index", "Numéro" }, { "kind", "Découpage" }, { "closed", "Clôturée" }, { "closedAt", "Clôturée le" },
            { "cycles", "Cycles" }, { "level", "Niveau" }, { "cycle", "Cycle" }, { "order", "Ordre d'affichage" },
            { "room", "Salle" }, { "archived", "Archivée" }, { "shortName", "Abréviation" },
            { "singleGrade", "Une seule note par période" }, { "subjectId", "Matière" },
            { "teacherId", "Enseignant" }, { "studentId", "Élève" }, { "termId", "Période" },
            { "userId", "Utilisateur" }, { "tranches", "Échéances" }, { "amount", "Montant" },
            { "dueDate", "Échéance" }, { "percent", "Pourcentage" }, { "login", "Identifiant de connexion" },
            { "civility", "Civilité" }, { "subjectLabel", "Matière enseignée" },
            { "personalPhone", "Téléphone personnel" }, { "schoolPhone", "Ligne de l'établissement" },
            { "email", "Adresse électronique" }, { "receivesAlerts", "Responsable désigné" },
            { "alertChannels", "Canaux des alertes" }, { "mustChangePassword", "Mot de passe à changer" },
            { "acronym", "Sigle" }, { "headName", "Nom du chef d'établissement" },
            { "headTitle", "Titre du chef d'établissement" }, { "approvalNumber", "Numéro d'agrément" },
            { "nif", "NIF" }, { "motto", "Devise de l'établissement" }, { "commune", "Commune" },
            { "city", "Ville" }, { "phone2", "Second téléphone" }, { "ministryLine", "Ligne ministère" },
            { "dceLine", "Ligne DCE / IRE" }, { "evaluationId", "Évaluation" }, { "date", "Date" },
            { "maxScore", "Barème" }, { "validatedAt", "Validée le" }, { "validatedBy", "Validée par" },
            { "value", "Note" }, { "code", "Absence ou dispense" }, { "reason", "Motif" },
            { "requestedBy", "Demandée par" }, { "decidedBy", "Décidée par" }, { "decidedAt", "Décidée le" },
        };
        return labels;
    }

    const std::map<std::pair<std::string, std::string>, std::string>& tableLabels()
    {
        // These per-table overrides are keyed on normalized table names, because fieldLabel
        // applies tableOf before looking them up.
        static const std::map<std::pair<std::string, std::string>, std::string> labels {
            { { "subjects", "order" }, "Ordre sur le bulletin" },
            { { "classes", "name" }, "Nom de la classe" },
            { { "settings", "name" }, "Nom de l'établissement" },
            { { "settings", "email" }, "Email" },
            { { "terms", "label" }, "Période" },
            { { "evaluations", "kind" }, "Type" },
        };
        return labels;
    }

    // Fields holding the identifier of another record, and how that record is named.
    std::optional<std::string> referencedName(Reader& reader, const std::string& field, const std::string& id)
    {
        // Each reference field maps to the table it points into. pastClassIds holds several
        // identifiers; displayValue reaches here once per element, since it shows arrays element
        // by element.
        static const std::map<std::string, std::string> references { { "classId", "classes" },
            { "pastClassIds", "classes" }, { "yearId", "years" }, { "subjectId", "subjects" },
            { "termId", "terms" }, { "studentId", "students" }, { "userId", "users" }, { "teacherId", "users" },
            { "mainTeacherId", "users" }, { "notifyUserId", "users" }, { "modifiedBy", "users" },
            { "validatedBy", "users" }, { "requestedBy", "users" }, { "decidedBy", "users" },
            { "evaluationId", "evaluations" } };
        auto it = references.find(field);
        if (it == references.end())
            return std::nullopt;
        auto record = reader.get(it->second, id);
        // A listed field whose record is gone still gets a text, so a reference never shows as a
        // raw identifier.
        if (!record)
            return std::string("fiche supprimée");
        const auto& table = it->second;
        if (table == "users")
            return fmt::formalName(record->value("civility", std::string()), record->value("lastName", std::string()));
        if (table == "students")
            return fmt::displayName(record->value("lastName", std::string()), record->value("firstName", std::string()));
        if (table == "years" || table == "terms" || table == "evaluations")
            return record->value("label", std::string());
        // Referenced tables not named above are labelled by their "name" member.
        return record->value("name", std::string());
    }

    bool isPhoneField(const std::string& field)
    {
        return field == "phone" || field == "phone2" || field.ends_with("Phone");
    }

    bool isAmountField(const std::string& field) { return field == "amount" || field.ends_with("Amount"); }

    bool allDigits(std::string_view text)
    {
        return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    }

    // YYYY-MM-DD, and instants YYYY-MM-DDTHH:MM..., read from stored texts.
    bool looksLikeDate(const std::string& text)
    {
        return text.size() == 10 && text[4] == '-' && text[7] == '-' && allDigits(text.substr(0, 4))
            && allDigits(text.substr(5, 2)) && allDigits(text.substr(8, 2));
    }
    bool looksLikeInstant(const std::string& text)
    {
        // Accepts texts longer than a date with "T" at position 10, as in "YYYY-MM-DDTHH:MM:SSZ".
        return text.size() > 16 && text[10] == 'T' && looksLikeDate(text.substr(0, 10));
    }

    std::mutex codesMutex;
    std::map<std::pair<std::string, std::string>, CodeLabeller>& codeLabellers()
    {
        // Keyed by normalized table and field, filled through registerFieldCodes.
        static std::map<std::pair<std::string, std::string>, CodeLabeller> map;
        return map;
    }

    std::string textValue(Reader& reader, const std::string& table, const std::string& field, const std::string& text)
    {
        // The order of rules matters. References are tried first, so an identifier in a reference
        // field is never read as a phone number or a date.
        if (text.empty())
            return std::string(fmt::kDash);
        if (auto name = referencedName(reader, field, text))
            return *name;
        if (field == "role")
            return roleLabel(text);
        // The labeller is copied under the lock and called only after the lock is released.
        CodeLabeller labeller;
        {
            std::lock_guard lock(codesMutex);
            if (auto it = codeLabellers().find({ table, field }); it != codeLabellers().end())
                labeller = it->second;
        }
        if (labeller)
            return labeller(text);
        if (isPhoneField(field))
            return formatPhone(text);
        if (looksLikeDate(text))
            return fmt::date(text);
        // Dates are tried before instants. An instant never matches looksLikeDate, because that
        // check requires exactly ten characters.
        if (looksLikeInstant(text))
            return fmt::dateTime(text);
        return text;
    }

    std::string displayValue(Reader& reader, const std::string& table, const std::string& field, const Json& value)
    {
        if (value.is_null())
            return std::string(fmt::kDash);
        if (value.is_boolean())
            return value.get<bool>() ? "oui" : "non";
        if (value.is_string())
            return textValue(reader, table, field, value.get<std::string>());
        if (value.is_number()) {
            double number = value.get<double>();
            // Amounts show as money. An "average" of 1250 hundredths becomes decimal(12,5, 2),
            // which gives "12,5".
            if (isAmountField(field))
                return fmt::money(number);
            // Averages are stored in hundredths.
            if (field == "average")
                return fmt::decimal(number / 100.0, 2);
            // A mark is stored in hundredths on its evaluation's scale.
            if (field == "value" && (table == "grades" || table == "evaluations") && value.is_number_integer())
                return fmt::mark(value.get<std::int64_t>());
            // A "percent" is stored out of 100, so 45 becomes 0,45 and shows as "45 %".
            if (field == "percent")
                return fmt::percent(number / 100.0);
            // Everything else shows with up to two decimals, including a mark value that is not an
            // integer.
            return fmt::decimal(number, 2);
        }
        // Lists and records read as their parts, each shown by the rule of its own field, hidden parts left out.
        std::vector<std::string> parts;
        // Each element is shown by the rule of the enclosing field, so a list of class identifiers
        // reads as class names.
        if (value.is_array()) {
            for (const auto& element : value)
                parts.push_back(displayValue(reader, table, field, element));
        } else {
            // The parts of a record in the order people say them: who or what first, then amounts and dates.
            static const std::vector<std::string> order { "relation", "name", "yearId", "classId", "decision",
                "average", "kind", "percent", "label", "amount", "dueDate", "phone", "email", "channels" };
            auto rank = [](const std::string& name) {
                // Names absent from the order list rank after every listed one. The stable sort
                // keeps their original order among themselves.
                return static_cast<std::size_t>(std::find(order.begin(), order.end(), name) - order.begin());
            };
            std::vector<std::string> names;
            // Hidden members and empty ones (null, empty text, empty list) are dropped before
            // display.
            for (const auto& [name, member] : value.items())
                if (!isHiddenHistoryField(name) && !member.is_null()
                    && !(member.is_string() && member.get<std::string>().empty())
                    && !(member.is_array() && member.empty()))
                    names.push_back(name);
            std::stable_sort(names.begin(), names.end(),
                [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
            for (const auto& name : names)
                parts.push_back(displayValue(reader, table, name, value[name]));
        }
        // An empty list or an all-empty record shows the dash. This check runs before
        // value.front() below, which needs a non-empty array.
        if (parts.empty())
            return std::string(fmt::kDash);
        // Records within a list are separated by "; " because each record's own parts already use
        // ", ".
        const char* separator = value.is_array() && value.front().is_object() ? "; " : ", ";
        std::string out;
        for (const auto& part : parts)
            out += (out.empty() ? "" : separator) + part;
        return out;
    }

}

void registerFieldCodes(const std::string& table, const std::string& field, CodeLabeller labeller)
{
    std::lock_guard lock(codesMutex);
    // A later registration for the same table and field replaces the earlier one. The table is
    // normalized through tableOf, just as lookups normalize it.
    codeLabellers()[{ tableOf(table), field }] = std::move(labeller);
}

std::string fieldLabel(const std::string& table, const std::string& field)
{
    // Labels are looked up in order: the table's own label, then the common label, then the field
    // name itself.
    if (auto it = tableLabels().find({ tableOf(table), field }); it != tableLabels().end())
        return it->second;
    auto it = commonLabels().find(field);
    return it == commonLabels().end() ? field : it->second;
}

std::optional<FieldDisplay> displayField(Reader& reader, const std::string& table, const std::string& field,
    const Json& value)
{
    // Hidden fields yield no display at all, which callers use to leave them out.
    if (isHiddenHistoryField(field))
        return std::nullopt;
    std::string name = tableOf(table);
    return FieldDisplay { fieldLabel(name, field), displayValue(reader, name, field, value) };
}

std::vector<HistoryEntry> recordHistory(Reader& reader, const std::string& recordId)
{
    std::vector<HistoryEntry> out;
    // Selects every audit row whose entityId is the record, ordered on "at" with the order flag
    // set.
    for (const auto& entry : reader.select(Query { "audit" }.eq("entityId", recordId).order("at", true))) {
        HistoryEntry item;
        item.auditId = entry.value("id", std::string());
        item.heading = fmt::dateTime(entry.value("at", std::string())) + " · " + entry.value("userName", std::string());
        std::string poste = entry.value("poste", std::string());
        // The workstation code goes into the heading. Without one, rows written by device
        // "serveur" are marked as server rows.
        if (!poste.empty())
            item.heading += " · " + poste;
        else if (entry.value("deviceId", std::string()) == "serveur")
            item.heading += " · serveur";
        item.summary = entry.value("summary", std::string());
        std::string table = entry.value("entity", std::string());
        auto shown = [&](const std::string& field, const Json& value) {
            // A hidden field gives an empty text through the default FieldDisplay.
            return displayField(reader, table, field, value).value_or(FieldDisplay {}).value;
        };

        Json before = parseStored(entry, "before"), after = parseStored(entry, "after");
        // If either side has the field-entry shape, this reading applies even when the other side
        // is an object.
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
            // Field names are collected in order of first appearance, before's list first and then
            // new names from after.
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
                HistoryChange change { name, fieldLabel(table, name) };
                if (const Json* e = find(before, name)) {
                    change.oldRaw = member(*e, "valeur");
                    change.oldValue = shown(name, change.oldRaw);
                    // Each side also keeps who made the entry, on which workstation and when,
                    // taken from its own field entry.
                    change.oldDetail = fieldEntryDetail(reader, *e);
                }
                if (const Json* e = find(after, name)) {
                    change.newRaw = member(*e, "valeur");
                    change.newValue = shown(name, change.newRaw);
                    change.newDetail = fieldEntryDetail(reader, *e);
                }
                item.changes.push_back(std::move(change));
            }
        } else if (before.is_object() || after.is_object()) {
            for (const auto& name : fieldNames(before, after)) {
                Json a = member(before, name), b = member(after, name);
                // Fields are compared by their serialized JSON, so 1 and 1.0 count as different
                // values.
                if (isHiddenHistoryField(name) || a.dump() == b.dump())
                    continue;
                item.changes.push_back({ name, fieldLabel(table, name), shown(name, a), shown(name, b), a, b });
            }
        }
        // A row with neither before nor after still yields an entry with its heading, its summary
        // and no changes.
        out.push_back(std::move(item));
    }
    return out;
}

const std::vector<JournalKind>& journalKinds()
{
    // "all" has no prefixes and so adds no condition. The other kinds filter on how the audit
    // action begins.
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
    // There is always at least one page: 0 entries give 1 page, and 101 entries give 3.
    page.pageCount = std::max<std::int64_t>(1, (page.total + kPageSize - 1) / kPageSize);
    // An out-of-range page number is pulled back into 1..pageCount.
    page.page = std::clamp<std::int64_t>(filter.page, 1, page.pageCount);
    // Totals of 0 and 1 keep the singular "entrée".
    page.countTitle = std::to_string(page.total) + " entrée" + (page.total > 1 ? "s" : "");

    std::set<std::string> names;
    // The name list is built from every audit row, not only the filtered ones, so the user menu
    // keeps all its choices.
    for (const auto& entry : reader.all("audit"))
        if (auto name = entry.value("userName", std::string()); !name.empty())
            names.insert(name);
    page.userNames.assign(names.begin(), names.end());
    std::sort(page.userNames.begin(), page.userNames.end(), [](const std::string& a, const std::string& b) {
        return text::lessFrench(a, b);
    });

    // Ordering and paging are added only after counting, so the total covers every matching row.
    // Page p starts at offset (p − 1) × 50, so page 3 skips 100 rows.
    query.order("at", true).page(kPageSize, (page.page - 1) * kPageSize);
    for (const auto& entry : reader.select(query)) {
        JournalRow row;
        row.id = entry.value("id", std::string());
        row.when = fmt::dateTime(entry.value("at", std::string()));
        row.userName = entry.value("userName", std::string());
        row.summary = entry.value("summary", std::string());
        std::string table = entry.value("entity", std::string());
        Json before = parseStored(entry, "before"), after = parseStored(entry, "after");
        row.hasDetails = !before.is_null() || !after.is_null();
        if (row.hasDetails) {
            if (before.is_object() || after.is_object()) {
                for (const auto& name : fieldNames(before, after)) {
                    Json a = member(before, name), b = member(after, name);
                    if (a.dump() == b.dump())
                        continue;
                    auto old = displayField(reader, table, name, a), now = displayField(reader, table, name, b);
                    // Hidden fields give no display, so they are dropped from the details.
                    if (old && now)
                        row.details.push_back({ name, old->label, old->value, now->value });
                }
                // Objects that differ only in hidden fields end with the no-difference message.
                if (row.details.empty())
                    row.detailsMessage = "Aucune différence.";
            } else {
                // A scalar or list is shown whole under an empty field name. That name is never
                // hidden, so the dereference always has a value.
                row.beforeText = before.is_null() ? std::string() : displayField(reader, table, "", before)->value;
                row.afterText = after.is_null() ? std::string() : displayField(reader, table, "", after)->value;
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
    // Registering again for the same table replaces the earlier restorer.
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
    // The role check comes first, before any registry or store lookup.
    if (ctx.actor.role != "directeur" && ctx.actor.role != "admin")
        throw PermissionError("Seuls le directeur et l’admin peuvent restaurer une valeur.");
    HistoryRestorer restorer;
    {
        std::lock_guard lock(restorersMutex);
        if (auto it = restorers().find(table); it != restorers().end())
            restorer = it->second;
    }
    // Hidden fields and tables without a restorer are refused with the same message.
    if (isHiddenHistoryField(field) || !restorer)
        throw StateError("Ce champ ne se restaure pas.");
    Json current;
    std::string label;
    {
        // The read transaction lives only in this block, so it ends before the restorer is called.
        ReadTx read(ctx.store);
        label = fieldLabel(table, field);
        auto stored = read.get(table, id);
        if (!stored)
            throw NotFoundError("Fiche introuvable sur ce poste.");
        // The stored value, or null when the field is absent, becomes the audit's before value;
        // the chosen value becomes its after value.
        current = member(*stored, field);
    }
    // The restorer receives the audit description to record along with its change.
    restorer(ctx, id, field, value,
        AuditDescription { "history.restore", table, id, "Valeur restaurée depuis l’historique : " + label, current,
            value });
}

}
