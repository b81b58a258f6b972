/*
 * Lists the store's variables as a table or JSON, taken from a booted board when --flash is given
 * and otherwise from a store image. Both paths end in the same report, and ListOnBoard leaves
 * booting and power-off to its caller.
 */
#include <vector>

#include "host/store/StoreSession.h"
#include "tools/varsim/BoardCommands.h"
#include "tools/varsim/BoardSession.h"
#include "tools/varsim/Commands.h"
#include "tools/varsim/ImageFile.h"
#include "tools/varsim/ImageReads.h"
#include "tools/varsim/VariableOutput.h"

namespace varsim {

namespace {

void ReportVariables(const std::vector<Variable>& variables, Output& out)
{
    out.Emit("variables", VariablesJson(variables), [&](std::ostream& o) { PrintVariableTable(o, variables); });
}

} // namespace

EFI_STATUS ListOnBoard(host::Board& board, const GlobalOptions& global, Output& out)
{
    ReportVariables(EnumerateThroughSmi(Caller(global, board)), out);
    return EFI_SUCCESS;
}

namespace {

EFI_STATUS RunList(const GlobalOptions& global, Output& out)
{
    if (global.FlashPath) {
        return OnBootedBoard(global, out, false, [&](host::Board& board) { return ListOnBoard(board, global, out); });
    }
    StoreImage image = LoadImageOption(global.ImagePath, out);
    // Takes over the image bytes and has to stay open while the variables are enumerated from it.
    host::StoreSession session(std::move(image.Bytes));
    ReportVariables(EnumerateImage(session), out);
    return EFI_SUCCESS;
}

CommandRun DeclareList(CLI::App&)
{
    // There are no options to hold, so the run function itself serves as the CommandRun.
    return RunList;
}

} // namespace

const Command kListCommand{"list", "List the variables as the driver enumerates them", DeclareList};

} // namespace varsim
