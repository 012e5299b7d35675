# Writes OUTPUT, a source file that holds the page's files of src/tessera-view/page/site as
# text, so that tessera-view needs no data directory of its own.
function(embed_page_assets output)
    set(assets "")
    foreach(file IN LISTS ARGN)
        get_filename_component(name "${file}" NAME)
        file(READ "${file}" text)
        string(FIND "${text}" ")page\"" clash)
        if(NOT clash EQUAL -1)
            message(FATAL_ERROR "${file} holds the text that ends the string it is built into")
        endif()
        string(APPEND assets "    PageAsset{\"${name}\", R\"page(${text})page\"},\n")
    endforeach()
    list(LENGTH ARGN count)
    file(CONFIGURE OUTPUT "${output}" CONTENT
        "// Made by cmake/embed_page.cmake from src/tessera-view/page/site; edit those files.\n#include \"tessera-view/page/page_assets.h\"\n\nconst std::array<PageAsset, @count@> PAGE_ASSETS = {\n@assets@};\n"
        @ONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARGN})
endfunction()
