/*
 * Finds a board variable by exact, case-sensitive name; the result points into the static table.
 */
#include "host/board/BoardVariables.h"

namespace host {

const BoardVariable* FindBoardVariable(std::u16string_view name)
{
    for (const BoardVariable& variable : kBoardVariables) {
        if (variable.Name == name) {
            return &variable;
        }
    }
    return nullptr;
}

} // namespace host
