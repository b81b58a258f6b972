#include <vector>

#include "host/store/StoreSession.h"
#include "tools/varsim/BoardSession.h"
#include "tools/varsim/Commands.h"
#include "tools/varsim/ImageFile.h"
#include "tools/varsim/ImageReads.h"
#include "tools/varsim/VariableOutput.h"

namespace varsim {

EFI_STATUS RunList(const GlobalOptions& global, Output& out)
{
    std::vector<Variable> variables;
    if (global.FlashPath) {
        std::unique_ptr<host::Board> board = BootBoard(global, *global.FlashPath, out);
        variables = EnumerateThroughSmi(Caller(global, *board));
        PowerOff(*board, global, out); // start-up may have written the part
    } else {
        StoreImage image = LoadImageOption(global.ImagePath, out);
        host::StoreSession session(std::move(image.Bytes));
        variables = EnumerateImage(session);
    }
    out.Emit("variables", VariablesJson(variables), [&](std::ostream& o) { PrintVariableTable(o, variables); });
    return EFI_SUCCESS;
}

} // namespace varsim
