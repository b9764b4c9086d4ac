/*
 * Entry point of the benchmark tool. It sets French command-line messages, registers each
 * benchmark as a subcommand and requires exactly one of them, then CLI11 parses the arguments and
 * runs the chosen subcommand's callback.
 */
#include "app/command_line.h"
#include "bench/bench.h"

int main(int argc, char** argv)
{
    CLI::App app { "Mesures de performance de Moranda" };
    moranda::app::frenchCommandLine(app);
    app.require_subcommand(1);
    moranda::bench::addStoreBench(app);
    moranda::bench::addDocumentsBench(app);
    moranda::bench::addStudentsBench(app);
    moranda::bench::addAttendanceBench(app);
    moranda::bench::addScreensBench(app);
    moranda::bench::addResultsBench(app);
    moranda::bench::addFinanceBench(app);
    moranda::bench::addReportCardsBench(app);
    moranda::bench::addSyncBench(app);
    moranda::bench::addBackupBench(app);
    moranda::bench::addSimBench(app);
    moranda::bench::addSchoolGenerator(app);
    CLI11_PARSE(app, argc, argv);
    return 0;
}
