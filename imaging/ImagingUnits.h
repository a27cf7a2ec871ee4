// Start-up of the format units: one ordered table of registrations, run once by the program (and
// by every test program, tool and benchmark) before any picture is loaded.
#pragma once

// Runs every unit's registration once, in the table's order (idempotent, thread-safe).
void InitializeImagingUnits();
// Runs the units' unregistrations in reverse order; the program calls it once at exit.
void FinalizeImagingUnits();
bool ImagingUnitsInitialized();
