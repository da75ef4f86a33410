# Figures that the vignette and the help both state: the same, and those of
# the code. The vignette's inline R code is run as knitr would run it.

vignette_source <- function() {
  candidates <- c(test_path("..", "..", "vignettes", "qorvan.Rmd"),
                  system.file("doc", "qorvan.Rmd", package = "QORVAN"))
  found <- candidates[nzchar(candidates) & file.exists(candidates)]
  if (!length(found)) skip("the vignette's source is not at hand")
  found[1]
}

# The vignette's prose as paragraphs, code chunks left out, each inline
# `r expr` replaced by its value (by "?" where it needs the objects of the
# vignette's chunks).
vignette_paragraphs <- function() {
  lines <- readLines(vignette_source(), encoding = "UTF-8")
  fence <- grepl("^```", lines)
  lines[fence | cumsum(fence) %% 2 == 1] <- ""
  paragraphs <- unlist(strsplit(paste(lines, collapse = "\n"), "\n[[:space:]]*\n"))
  paragraphs <- gsub("[[:space:]]+", " ", paragraphs)
  vapply(paragraphs, function(p) {
    inline <- gregexpr("`r [^`]+`", p)
    regmatches(p, inline) <- list(vapply(regmatches(p, inline)[[1]], function(code) {
      expr <- substr(code, 4, nchar(code) - 1)
      tryCatch(format(eval(parse(text = expr), envir = asNamespace("QORVAN"))),
               error = function(e) "?")
    }, character(1)))
    p
  }, character(1), USE.NAMES = FALSE)
}

# A help page as plain text, on one line.
help_text <- function(topic) {
  db <- tools::Rd_db("QORVAN")
  out <- tempfile()
  on.exit(unlink(out))
  tools::Rd2txt(db[[paste0(topic, ".Rd")]], out = out, options = list(underline_titles = FALSE))
  gsub("[[:space:]]+", " ", paste(readLines(out), collapse = " "))
}

# The number, as written ("131,072"), that `pattern` captures in `text`.
stated_number <- function(text, pattern, where) {
  hit <- regmatches(text, regexec(pattern, text))
  found <- unique(vapply(hit[lengths(hit) > 0], `[`, "", 2))
  expect_length(found, 1)
  if (length(found) != 1) {
    stop(sprintf("%s: %d matches of \"%s\"", where, length(found), pattern))
  }
  as.numeric(gsub(",", "", found))
}

test_that("the vignette and the help state the figures of the code", {
  skip_if(!nzchar(system.file("help", package = "QORVAN")), "no installed help")
  paragraphs <- vignette_paragraphs()
  cases <- list(
    list(what = "exact qValue frames", code = QORVAN:::exact_q_frames(),
         vignette = "at most ([0-9,]+) frames to test, every frame is scored and the `qValue` is exact",
         topic = "findHits", help = "at most ([0-9,]+) frames to test, every frame is scored and the 'qValue' is exact"),
    list(what = "pseudocount", code = formals(readMotifs)$pseudocount,
         vignette = "\\(pseudocount ([0-9.]+),",
         topic = "readMotifs", help = "pseudocount: Number, default '([0-9.]+)'"),
    list(what = "top kinases", code = QORVAN:::enrichment_rules$percentileRank$cutoff,
         vignette = "kinase atlases take the top ([0-9]+) of",
         topic = "kinaseEnrichment", help = "a kinase among the site's top ([0-9]+)\\)")
  )
  for (case in cases) {
    in_vignette <- stated_number(paragraphs, case$vignette, paste("vignette:", case$what))
    in_help <- stated_number(help_text(case$topic), case$help, paste("help:", case$what))
    expect_identical(in_vignette, as.numeric(case$code), label = paste("vignette:", case$what))
    expect_identical(in_help, as.numeric(case$code), label = paste("help:", case$what))
  }
  # The measured costs of a batchtools run, told in both.
  help <- help_text("findHits")
  for (cost in c("about 11 s on a single-node Slurm", "about 20 s")) {
    expect_true(grepl(cost, help, fixed = TRUE), label = cost)
    expect_true(any(grepl(cost, paragraphs, fixed = TRUE)), label = cost)
  }
})
