#pragma once

#include <optional>
#include <string>

#include "base/refusal.h"

/// The names of what a run makes beside a page, and the marks that prove
/// what a run made or moved, since anyone who may write a directory may
/// rename anyone's directory there into any name: a file the run makes,
/// exclusive, in its new directory at once (or in the old page it sets
/// aside), naming where that directory is.
inline constexpr const char* RUN_MARK = ".tessera-view-run";
inline constexpr const char* MADE_BY_A_RUN = "Made by a run of tessera-view, as ";
inline constexpr const char* ASIDE_MARK = ".tessera-view-aside";
inline constexpr const char* SET_ASIDE_BY_A_RUN = "Set aside by a run of tessera-view, as ";

/// FNV-1a of a page's name, in hexadecimal: the names of what a run makes
/// beside it hold it, so that the next run there finds what a killed one left.
std::string name_hash(const std::string& name);

/// Where the old page steps aside on a file system without an exchange.
std::string aside_name(const std::string& name);

/// What the new page is called while it is made: this, and random letters. Its
/// run holds it locked until it ends, so one that no run holds is a killed run's.
std::string new_name_stem(const std::string& name);

/// Whether this run now holds `directory` locked and `name` in `parent` still
/// names it: a hidden page of its own to make, or a killed run's to remove.
bool locked_as_named(int parent, const std::string& name, int directory);

/// `mark` in `directory`, naming `where` it is, or is about to be.
Outcome<> write_proof(int directory, const char* mark, const char* says,
                      const std::optional<std::string>& where);

/// Whether `directory` holds `mark` as a run of the caller's wrote it there: a
/// file of the caller's own, its only link, naming where the directory is now.
/// No other user can make a file of the caller's, nor one with that name in it.
bool carries_proof(int directory, const char* mark, const char* says);

/// Whether `directory` is one that a run of the caller's made and was killed
/// in: the caller's own, closed to others' writes as the run made it, and
/// holding that run's mark.
bool made_by_a_killed_run(int directory);
