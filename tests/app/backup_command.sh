#!/bin/sh
# `moranda backup` from a terminal: a school exported with the password read from the standard input, read back
# and restored into another data folder; a weak password and a wrong one are refused with their messages.
# Usage: backup_command.sh MORANDA
moranda=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
out="$dir/sortie"

fail() {
  echo "ÉCHEC : $1"
  cat "$out"
  exit 1
}

printf 'court\n' | "$moranda" backup export --data-dir "$dir/a" "$dir" >"$out" 2>&1 && fail "un mot de passe faible est accepté"
grep -qF "Mot de passe de la sauvegarde trop faible : 12 caractères au moins, avec une minuscule, une majuscule, un chiffre et un symbole." "$out" \
  || fail "le refus du mot de passe faible manque"
ls "$dir"/*.mobak* >/dev/null 2>&1 && fail "un fichier reste après un export refusé"

printf 'Cle-de-Secours-2026\n' | "$moranda" backup export --data-dir "$dir/a" "$dir" >"$out" 2>&1 || fail "l'export a échoué"
file=$(ls "$dir"/Moranda_ecole_*_P1.mobak 2>/dev/null) || fail "le fichier Moranda_ecole_AAAA-MM-JJ_P1.mobak manque"
grep -qF "Sauvegarde enregistrée" "$out" || fail "l'export ne dit pas où est le fichier"

printf 'Faux-mot-de-passe-1\n' | "$moranda" backup inspect --data-dir "$dir/b" "$file" >"$out" 2>&1 && fail "un mauvais mot de passe est accepté"
grep -qF "Mot de passe incorrect ou fichier endommagé." "$out" || fail "le refus du mauvais mot de passe manque"

printf 'Cle-de-Secours-2026\n' | "$moranda" backup inspect --data-dir "$dir/b" "$file" >"$out" 2>&1 || fail "l'examen a échoué"
grep -qF "École : poste_neuf" "$out" || fail "l'examen ne dit pas que le poste est neuf"

printf 'Cle-de-Secours-2026\n' | "$moranda" backup restore --data-dir "$dir/b" "$file" >"$out" 2>&1 || fail "la restauration a échoué"
grep -qF "Sauvegarde restaurée." "$out" || fail "la restauration ne le dit pas"
"$moranda" store-info --data-dir "$dir/b" >"$out" 2>&1 || fail "la base restaurée ne s'ouvre pas"
grep -qF "audit : 1" "$out" || fail "le journal de la restauration manque"
echo "sauvegarde en ligne de commande : exportée, examinée, restaurée"
