#pragma once

namespace tarnwick {
// The statements that create an empty monitoring database.
extern const char* const kSchemaSql;
}
