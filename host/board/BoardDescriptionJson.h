// The board file: a BoardDescription as a JSON document (comments allowed),
// as docs/boards.md describes it and docs/board.schema.json defines it.
//
// Every section left out is the reference board's; a section given replaces
// the reference board's as a whole, and what it leaves out is idle (registers
// 0, devices that answer, a running timer). Unknown keys are refused, so a
// misspelt section never goes unnoticed.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/board/BoardDescription.h"

namespace host {

// A board file that cannot be used; what() names the place ("keyboard.mouse")
// and what is wrong there.
class BoardFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

BoardDescription ParseBoardDescription(std::string_view text);
// The file's text parsed; errors start with the file name.
BoardDescription LoadBoardDescriptionFile(const std::filesystem::path& path);

// The whole description, every section written out: what ParseBoardDescription
// reads back as the same board.
nlohmann::ordered_json BoardDescriptionJson(const BoardDescription& board);

} // namespace host
