#include "tests/fuzz/targets.h"

#include "assessment/grades.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/logo.h"
#include "core/outside_json.h"
#include "core/phone.h"
#include "core/random.h"
#include "core/setup_code.h"
#include "core/store.h"
#include "documents/spreadsheet.h"
#include "server/change_signal.h"
#include "server/schools.h"
#include "server/store.h"
#include "server/sync_service.h"
#include "sync/setup_code.h"
#include "sync/sync_engine.h"

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace moranda::fuzz {

namespace {

    namespace fs = std::filesystem;

    // A property the parser's own result must have.
    void require(bool holds, const std::string& what)
    {
        if (!holds)
            throw std::logic_error("propriété violée : " + what);
    }

    // The folder of the stores the targets write to, removed when the program ends.
    fs::path scratchFolder()
    {
        struct Scratch {
            fs::path folder = (fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path())
                / ("moranda-fuzz-" + std::to_string(getpid()));
            Scratch() { fs::create_directories(folder); }
            ~Scratch()
            {
                std::error_code ignored;
                fs::remove_all(folder, ignored);
            }
        };
        static Scratch scratch;
        return scratch.folder;
    }

    // Outside JSON: refused or read, and what is read writes out and reads back the same.
    void outsideJson(std::string_view input)
    {
        Json value = parseOutsideJson(input);
        if (value.is_discarded())
            return;
        require(!nestsDeeperThan(input, kMaxJsonDepth), "un JSON trop imbriqué a été lu");
        require(parseOutsideJson(value.dump()) == value, "le JSON relu diffère");
    }

    // The set-up code: a code that reads gives back the same address and key when written again.
    void setupCodes(std::string_view input)
    {
        auto reading = readSetupCode(input);
        require(reading.binding.has_value() != !reading.error.empty(), "ni lien ni refus, ou les deux");
        if (auto content = decodeSetupCode(input)) {
            auto again = decodeSetupCode(setupCode(content->url, content->key));
            require(again && again->url == content->url && again->key == content->key, "le code réécrit diffère");
        }
        removeWhiteSpace(input);
    }

    // Phone numbers and e-mail addresses as staff type them.
    void phones(std::string_view input)
    {
        if (auto phone = normalisePhone(input)) {
            require(phone->size() == 13 && phone->starts_with("+224"), "numéro normalisé mal formé : " + *phone);
            require(normalisePhone(*phone) == phone, "la normalisation n'est pas stable");
            require(formatPhone(*phone).starts_with("+224 "), "numéro mal affiché");
        }
        formatPhone(input);
        isValidEmail(input);
    }

    // Dates and instants typed or imported.
    void dates(std::string_view input)
    {
        std::string text(input);
        if (isValidDate(text)) {
            require(addDays(text, 0) == text, "date relue différente");
            int day = weekday(text);
            require(day >= 1 && day <= 7, "jour de semaine hors de 1..7");
            mondayOf(text);
        }
        if (auto ms = msFromInstant(text))
            require(msFromInstant(instantFromMs(*ms)) == ms, "instant relu différent");
        if (auto date = documents::parseDate(input))
            require(isValidDate(*date), "date importée invalide : " + *date);
    }

    // Grade cells and pasted columns; the first byte gives the evaluation's maximum score.
    void gradeCells(std::string_view input)
    {
        if (input.empty())
            return;
        std::int64_t maxScore = 1 + static_cast<unsigned char>(input.front()) % 100;
        input.remove_prefix(1);
        auto cell = parseCell(input, maxScore);
        if (cell.kind == ParsedCell::Kind::Grade && cell.grade.value)
            require(*cell.grade.value >= 0 && *cell.grade.value <= maxScore * 100, "note hors du barème");
        require((cell.kind == ParsedCell::Kind::Invalid) == !cell.message.empty(), "refus sans message");
        auto cells = splitPastedColumn(input);
        auto mapping = mapPastedColumn(cells, cells.size() % 3, 1 + cells.size() % 40, maxScore);
        require(mapping.assignments.size() + mapping.rejected.size() <= cells.size(), "plus de valeurs que de cellules");
        pasteReport(mapping);
    }

    // Spreadsheets chosen for import, XLSX or CSV.
    void spreadsheets(std::string_view input)
    {
        try {
            auto sheet = documents::importSpreadsheet(input);
            for (const auto& row : sheet.rows)
                require(row.size() == sheet.rows.front().size(), "lignes de largeurs différentes");
        } catch (const UserError&) {
        }
    }

    // Logos before decoding; the first byte chooses the declared type.
    void logos(std::string_view input)
    {
        if (input.empty())
            return;
        std::string_view mime = input.front() % 2 ? "image/png" : "image/jpeg";
        input.remove_prefix(1);
        try {
            prepareLogo(input, mime);
        } catch (const UserError&) {
        }
    }

    // A push body as the school server receives it: refused as a bad request, or decided change by change.
    void serverPush(std::string_view input)
    {
        struct Server {
            SystemClock clock;
            SecureRandom random;
            std::unique_ptr<server::ServerStore> store = server::openStore(scratchFolder() / "serveur", "");
            server::ChangeSignal signal;
            server::SyncService service { *store, signal, clock };
            server::School school = server::createSchool(*store, "École", random).school;
        };
        static Server server;
        Json body = parseOutsideJson(input);
        if (body.is_discarded())
            return;
        try {
            Json answer = server.service.push(server.school, body);
            std::size_t decided = answer["accepted"].size() + answer["stale"].size() + answer["forbidden"].size()
                + answer["conflicts"].size();
            require(decided == body["changes"].size(), "modification sans verdict");
        } catch (const server::BadRequest&) {
        }
    }

    // The school server's answers as a workstation reads them: a push verdict, then a pulled page. A broken
    // answer may fail the run (the engine reports it) but never the process.
    void workstationAnswers(std::string_view input)
    {
        struct Workstation {
            SystemClock clock;
            AppClock app { clock };
            SecureRandom random;
            Store store { (scratchFolder() / "poste.sqlite").string(), app, random };
        };
        static Workstation station;
        Json answer = parseOutsideJson(input);
        if (answer.is_discarded() || !answer.is_object())
            return;
        try {
            Batch batch;
            if (answer.contains("accepted") && answer["accepted"].is_array())
                for (const auto& item : answer["accepted"])
                    if (item.is_object() && item.contains("table") && item["table"].is_string() && item.contains("key")
                        && item["key"].is_string())
                        batch.push_back({ item["table"], item["key"], "", Json::object() });
            applyPushAnswer(station.store, batch, answer);
            if (answer.contains("changes"))
                applyPulledRows(station.store, answer["changes"]);
        } catch (const std::exception&) {
        }
    }

}

const std::vector<Target>& targets()
{
    static const std::vector<Target> all {
        { "json", outsideJson },
        { "setup_code", setupCodes },
        { "phone", phones },
        { "dates", dates },
        { "grade_cells", gradeCells },
        { "spreadsheet", spreadsheets },
        { "logo", logos },
        { "server_push", serverPush },
        { "workstation_answers", workstationAnswers },
    };
    return all;
}

const Target* findTarget(std::string_view name)
{
    for (const auto& target : targets())
        if (target.name == name)
            return &target;
    return nullptr;
}

}
