// Metafile to PDF: walks the records of an enhanced (or Windows) metafile with the shared record
// reader and turns them into page operations, keeping the GDI drawing state the records rely on.
#pragma once

#include "imaging/Metafile.h"
#include "publishing/PDF.h"

#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

class TEMWParser {
public:
    explicit TEMWParser(TPDFPage& page);
    ~TEMWParser();

    // Copies the metafile's bytes; EMetafileError when they are no metafile.
    void LoadMetafile(std::span<const uint8_t> metafile);
    // The picture's size in page device units; TPDFException "Metafile not loaded" when empty.
    std::pair<int, int> GetMetafileSize();
    // Converts every record into the page's content. TPDFException "Metafile not loaded" when
    // empty; EMetafileError for a record the reader rejects (the page is left with its text
    // object and clip state closed).
    void Execute();

private:
    struct State;
    std::unique_ptr<State> st_;
};

// The page canvas conversion: draws the metafile onto the page as vector operations.
void ConvertMetafileToPage(TPDFPage& page, std::span<const uint8_t> metafile);
