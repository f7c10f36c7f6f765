// accounts/catalog/catalog.h: the model catalogs of models.toml as the rest of the program uses
// them: the file's records, reader and writer, and the look-ups; see the two headers.
#pragma once

#include "accounts/catalog/lookups.h"
#include "accounts/catalog/models_toml.h"
