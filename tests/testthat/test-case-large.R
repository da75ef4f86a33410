# Case on texts of 64 kb and more, where the letters are folded (findHits())
# or matched by case copies of the columns (scoreMatrices(ignoreCase = TRUE))
# through Biostrings rather than base R: a soft-masked text must give exactly
# what its uppercase copy gives.

acgt <- c("A", "C", "G", "T")

case_matrices <- function() {
  set.seed(28)
  list(ints = matrix(sample(-3:3, 8 * 4, TRUE), 8, 4, dimnames = list(NULL, acgt)),
       real = matrix(round(rnorm(6 * 4), 2), 6, 4, dimnames = list(NULL, acgt)))
}

# Random DNA soft-masked as a genome is: runs of lowercase letters (1 to 300
# bases) between runs of uppercase ones, with N sprinkled in.
soft_masked <- function(lengths) {
  vapply(lengths, function(len) {
    x <- sample(acgt, len, TRUE)
    runs <- sample(300, ceiling(len / 50), TRUE)
    lower <- rep(rep(c(FALSE, TRUE), length.out = length(runs)), runs)[seq_len(len)]
    lower[is.na(lower)] <- FALSE
    x[lower] <- tolower(x[lower])
    x[stats::runif(len) < 0.01] <- "N"
    paste(x, collapse = "")
  }, character(1))
}

# Text with bytes beyond ASCII (letters of another alphabet, in UTF-8) among
# soft-masked DNA: these are folded byte by byte whatever their size.
with_wide_bytes <- function(x) {
  wide <- enc2utf8(c("\u00e9", "\u00df", "\u00c5"))
  out <- vapply(x, function(s) {
    parts <- substring(s, seq(1, nchar(s), by = 500), pmin(nchar(s), seq(500, nchar(s) + 499, by = 500)))
    paste0(parts, sample(wide, length(parts), TRUE), collapse = "")
  }, character(1), USE.NAMES = FALSE)
  names(out) <- names(x)
  out
}

# ASCII letters made uppercase, bytes beyond ASCII kept.
upper_copy <- function(x) chartr(paste(letters, collapse = ""), paste(LETTERS, collapse = ""), x)

large_case_inputs <- function() {
  set.seed(29)
  one <- c(chr1 = soft_masked(2^16 + 1000))
  ascii <- stats::setNames(soft_masked(c(20000, 15000, 17000, 16000, 300)), paste0("a", 1:5))
  mixed <- stats::setNames(with_wide_bytes(soft_masked(c(4000, 2500))), c("w1", "w2"))
  list(one = one, set = c(ascii[1:3], mixed[1], ascii[4:5], mixed[2]))
}

test_that("findHits() on a soft-masked text of 64 kb or more gives its uppercase copy's hits", {
  skip_if_not_installed("Biostrings")
  lib <- case_matrices()
  inputs <- large_case_inputs()
  expect_gte(sum(nchar(inputs$one, type = "bytes")), 2^16)
  expect_gte(sum(nchar(inputs$set[!grepl("^w", names(inputs$set))], type = "bytes")), 2^16)
  expect_true(all(grepl("[^\\x01-\\x7f]", inputs$set[c("w1", "w2")], perl = TRUE,
                        useBytes = TRUE)))
  cuts <- c(ints = 5, real = 2)
  for (name in names(inputs)) {
    soft <- inputs[[name]]
    got <- collect_warnings(findHits(lib, soft, minScore = cuts))
    want <- collect_warnings(findHits(lib, upper_copy(soft), minScore = cuts))
    expect_identical(got, want, label = name)
    hits <- got$value
    expect_gt(nrow(hits), 2000)
    expect_setequal(unique(hits$strand), c("+", "-"))
    # Many of them lie in the lowercase runs, so that the fold decides them.
    read <- substring(soft[hits$seqId], hits$start, hits$end)
    expect_gt(mean(grepl("[a-z]", read)), 0.3)
  }
  # A string set of the same text reads the same.
  set <- Biostrings::BStringSet(inputs$one)
  expect_identical(collect_warnings(findHits(lib, set, minScore = cuts)),
                   collect_warnings(findHits(lib, upper_copy(inputs$one), minScore = cuts)))
})

test_that("scoreMatrices(ignoreCase = TRUE) on 64 kb of soft-masked text scores as its uppercase copy", {
  skip_if_not_installed("Biostrings")
  lib <- case_matrices()
  inputs <- large_case_inputs()
  set.seed(30)
  # Many short sequences besides the long ones, so that many best frames are
  # compared.
  many <- stats::setNames(soft_masked(sample(20:400, 300, TRUE)), paste0("s", 1:300))
  for (seqs in list(inputs$one, c(inputs$set, many))) {
    for (strand in c("+", "both")) {
      got <- collect_warnings(scoreMatrices(lib, seqs, ignoreCase = TRUE, strand = strand))
      want <- collect_warnings(scoreMatrices(lib, upper_copy(seqs), strand = strand))
      expect_identical(got$warnings, want$warnings)
      # The frame is the text's own, in its case (read where it starts, on the
      # plus strand of the ASCII sequences, whose bytes are their letters).
      plus <- (strand == "+" | got$value$strand %in% "+") & !grepl("^w", got$value$seqId)
      width <- vapply(lib, nrow, integer(1))[as.character(got$value$matrix)]
      from <- got$value$index
      expect_identical(got$value$seq[plus],
                       unname(substring(seqs[got$value$seqId], from, from + width - 1L))[plus])
      expect_true(any(grepl("[a-z]", got$value$seq)))
      expect_identical(upper_copy(got$value$seq), want$value$seq)
      got$value$seq <- want$value$seq
      expect_identical(got$value, want$value)
    }
  }
})
