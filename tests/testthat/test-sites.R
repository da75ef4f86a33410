# phosphoSites(): windows against a hand-cut reference, positions, and errors.

aa <- strsplit("ACDEFGHIKLMNPQRSTVWY", "")[[1]]

# Proteins of every length from 0 to 20, with a site residue (some in
# lowercase) at both ends.
edge_proteins <- withr::with_seed(16, {
  p <- vapply(0:20, function(len) {
    x <- sample(c(aa, "s", "t", "y"), len, TRUE)
    if (len >= 1) x[1] <- sample(c("S", "t", "Y"), 1)
    if (len >= 2) x[len] <- sample(c("s", "T", "Y"), 1)
    paste(x, collapse = "")
  }, character(1))
  setNames(p, paste0("len", 0:20))
})

test_that("windows match the hand-cut table for lengths 0 to 20, sites at both ends", {
  for (flank in c(0, 1, 3, 7, 12)) {
    got <- phosphoSites(edge_proteins, flank = flank)
    expect_equal(got, ref_sites(edge_proteins, flank = flank), info = paste("flank", flank))
    expect_true(all(nchar(got$window) == 2 * flank + 1))
  }
  # Only some residues, given in lowercase.
  expect_equal(phosphoSites(edge_proteins, residues = c("y", "T")),
               ref_sites(edge_proteins, residues = c("Y", "T")))
  # Lowercase sites keep their case in the window and the residue column.
  lower <- phosphoSites(c(P = "AsA"), flank = 1)
  expect_equal(lower[, c("id", "residue", "window")],
               data.frame(id = "P_S2", residue = "s", window = "AsA"))
})

test_that("seeded random proteins match the reference; names, AAStringSet, no sites", {
  proteins <- withr::with_seed(3, vapply(1:30, function(i) {
    paste(sample(c(aa, "s"), sample(0:60, 1), TRUE), collapse = "")
  }, character(1)))
  expect_equal(phosphoSites(unname(proteins)),
               ref_sites(setNames(proteins, seq_along(proteins))))
  partly <- setNames(proteins[1:3], c("a", "", NA))
  expect_equal(unique(phosphoSites(partly)$protein), intersect(c("a", "2", "3"),
               unique(phosphoSites(partly)$protein)))
  expect_setequal(unique(phosphoSites(partly)$protein),
                  c("a", "2", "3")[nchar(gsub("[^STYsty]", "", proteins[1:3])) > 0])
  none <- phosphoSites(c(a = "AAAA", b = ""))
  expect_equal(nrow(none), 0)
  expect_named(none, c("id", "protein", "position", "residue", "window"))
  # Every column empty, the ids too.
  expect_equal(none, ref_sites(c(a = "AAAA", b = "")))
  expect_equal(phosphoSites(character(0)), ref_sites(character(0)))
  expect_equal(phosphoSites(c(P1 = "MSRR"), positions = list()), ref_sites(character(0)))
  skip_if_not_installed("Biostrings")
  set <- Biostrings::AAStringSet(c(P1 = "MSRRASLGTPEY", P2 = "KKRSPE"))
  expect_equal(phosphoSites(set), phosphoSites(as.character(set)))
})

test_that("sites are placed in their proteins whatever the runs the text is read in", {
  proteins <- withr::with_seed(5, vapply(c(0, 1, 9, 0, 30, 2, 17), function(len) {
    paste(sample(c(aa, "s", "t"), len, TRUE), collapse = "")
  }, character(1)))
  prot <- QORVAN:::as_proteins(proteins, NULL)
  whole <- QORVAN:::find_sites(prot, c("S", "T", "Y"))
  # Runs of at most 1, 8 and 20 letters (a longer protein alone).
  for (run in c(1, 8, 20)) {
    expect_identical(QORVAN:::find_sites(prot, c("S", "T", "Y"), run_letters = run), whole)
  }
  expect_equal(phosphoSites(proteins), ref_sites(setNames(proteins, seq_along(proteins))))
})

test_that("given positions come as a list or a table, in the order given", {
  proteins <- c(P1 = "MSRRASLGTPEY", P2 = "KKRsPE")
  all <- phosphoSites(proteins, flank = 4)
  from_list <- phosphoSites(proteins, flank = 4, positions = list(P2 = 4, P1 = c(12, 2)))
  expect_equal(from_list$id, c("P2_S4", "P1_Y12", "P1_S2"))
  expect_equal(from_list, all[match(from_list$id, all$id), ], ignore_attr = TRUE)
  from_table <- phosphoSites(proteins, flank = 4,
                             positions = data.frame(protein = c("P1", "P2"), position = c(9, 4)))
  expect_equal(from_table$window, c("ASLGTPEY_", "_KKRsPE__"))
  expect_equal(nrow(phosphoSites(proteins, positions = list())), 0)
  # Sites of later proteins only, the proteins before them without any.
  later <- phosphoSites(c(A = "SAAS", B = "MSA", C = "SS"), flank = 3,
                        positions = list(C = 2, B = 2))
  expect_equal(later$window, c("__SS___", "__MSA__"))
  # Unnamed proteins are named by index, also in `positions`.
  expect_equal(phosphoSites(unname(proteins), positions = data.frame(protein = 2, position = 4))$id,
               "2_S4")
})

test_that("bad arguments are refused by name", {
  proteins <- c(P1 = "MSRRASLGTPEY", P2 = "KKRsPE")
  cases <- list(
    list(args = list(proteins, positions = list(P1 = 13)),
         message = "position 13 of protein \"P1\", which has 12 letters"),
    list(args = list(proteins, positions = list(P1 = 0)),
         message = "position 0 of protein \"P1\""),
    list(args = list(proteins, positions = list(P1 = 3)),
         message = "position 3 of protein \"P1\", which is \"R\", not one of `residues`"),
    list(args = list(proteins, residues = "S", positions = list(P1 = 12)),
         message = "position 12 of protein \"P1\", which is \"Y\""),
    list(args = list(proteins, positions = list(P3 = 1)),
         message = "the protein \"P3\", which is not among `proteins`"),
    list(args = list(proteins, positions = list(P1 = c(2, 2))), message = "twice"),
    list(args = list(proteins, positions = list(P1 = 2.5)), message = "whole numbers"),
    list(args = list(proteins, positions = list(2)), message = "named by protein"),
    list(args = list(proteins, positions = data.frame(p = 1)), message = "`protein` and `position`"),
    list(args = list(proteins, positions = 2), message = "`positions` must be NULL"),
    list(args = list(proteins, residues = "ST"), message = "\"ST\" is not"),
    list(args = list(proteins, residues = "_"), message = "single letters"),
    list(args = list(proteins, flank = -1), message = "`flank` must be"),
    list(args = list(proteins, flank = 1.5), message = "`flank` must be"),
    list(args = list(c(a = "SS", a = "TT")), message = "both named \"a\""),
    list(args = list(c(a = "SS", b = NA)), message = "`proteins[[2]]` (\"b\", NA) is missing: drop it first."),
    list(args = list(c(a = "S\u00e9")), message = "not ASCII"),
    list(args = list(1:3), message = "`proteins` must be a character vector")
  )
  for (case in cases) {
    expect_error(do.call(phosphoSites, case$args), case$message, fixed = TRUE,
                 class = "qorvan_error")
  }
})

test_that("a padding letter scores nothing", {
  m <- matrix(withr::with_seed(5, rnorm(15 * 20)), 15, 20, dimnames = list(NULL, aa))
  proteins <- c(P1 = "SAKRRASLV", P2 = "MKKLLTPY")
  sites <- phosphoSites(proteins)
  scored <- scoreMatrices(list(k = m), sites$window, seqIds = sites$id, anchor = 7L,
                          anchorRow = 8L, warnUnscored = FALSE)
  # The same sum with the padded rows left out, in single precision as the
  # scorer adds.
  expected <- vapply(sites$window, function(w) {
    letters_of <- strsplit(w, "")[[1]]
    acc <- 0
    for (i in seq_along(letters_of)) {
      if (letters_of[i] != "_") acc <- f32(acc + m[i, letters_of[i]])
    }
    acc
  }, numeric(1), USE.NAMES = FALSE)
  expect_equal(scored$score, expected)
  # With a column for "_" of weight zero, nothing changes either.
  padded <- cbind(m, `_` = 0)
  expect_identical(scoreMatrices(list(k = padded), sites$window, anchor = 7L,
                                 anchorRow = 8L)$score, scored$score)
  expect_warning(scoreMatrices(list(k = m), sites$window, anchor = 7L, anchorRow = 8L),
                 "\"_\"")
})
