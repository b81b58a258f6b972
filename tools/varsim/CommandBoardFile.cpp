// varsim board --dump: the board description the other commands use (the
// reference board, or that of --board as read) as a board file.
#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>

#include "host/board/BoardDescriptionJson.h"
#include "tools/varsim/BoardSession.h"
#include "tools/varsim/Commands.h"

namespace varsim {

namespace {

EFI_STATUS RunBoard(const GlobalOptions& global, Output& out)
{
    const json board = host::BoardDescriptionJson(BoardDescriptionOption(global));
    out.Emit("board", board, [&](std::ostream& o) { o << board.dump(2) << "\n"; });
    return EFI_SUCCESS;
}

CommandRun DeclareBoard(CLI::App& command)
{
    auto dump = std::make_shared<bool>(false);
    command.add_flag("--dump", *dump, "Write it to standard output")->required();
    // The flag lives as long as the run; --dump is the only thing board does.
    return [dump](const GlobalOptions& global, Output& out) { return RunBoard(global, out); };
}

} // namespace

const Command kBoardCommand{"board",
                            "Write the board description (the reference board, or that of --board) as a board file",
                            DeclareBoard};

} // namespace varsim
