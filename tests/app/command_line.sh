#!/bin/sh
# The three programs answer on their command line in French: help, and a message for each kind of mistake.
# Each case: program, arguments, expected exit ("0" or "erreur"), a text the output must hold.
# Usage: command_line.sh MORANDA MORANDA_SERVER MORANDA_BENCH
moranda=$1 server=$2 bench=$3
failures=0
out=$(mktemp)
trap 'rm -f "$out"' EXIT

check() {
  expected_exit=$1 expected_text=$2
  shift 2
  "$@" >"$out" 2>&1
  code=$?
  if [ "$expected_exit" = 0 ] && [ "$code" -ne 0 ]; then
    echo "ÉCHEC : $* a fini avec le code $code"; cat "$out"; failures=$((failures + 1)); return
  fi
  if [ "$expected_exit" = erreur ] && [ "$code" -eq 0 ]; then
    echo "ÉCHEC : $* a réussi au lieu de refuser"; cat "$out"; failures=$((failures + 1)); return
  fi
  if ! grep -qF -- "$expected_text" "$out"; then
    echo "ÉCHEC : $* n'affiche pas « $expected_text »"; cat "$out"; failures=$((failures + 1))
  fi
  for english in "Usage" "Print this help" "OPTIONS:" "Subcommands" "Run with" "not expected" "is required" "REQUIRED"; do
    if grep -qF -- "$english" "$out"; then
      echo "ÉCHEC : $* affiche de l'anglais (« $english »)"; cat "$out"; failures=$((failures + 1))
    fi
  done
}

check 0 "Utilisation : " "$moranda" --help
check 0 "-h,--help                   Affiche cette aide et quitte" "$moranda" --help
check 0 "Sous-commandes :" "$moranda" --help
check 0 "--port ENTIER entre 0 et 65535" "$moranda" --help
check 0 "Dossier des données" "$moranda" serve --help
check erreur "Erreur : Argument non reconnu : --inconnue" "$moranda" --inconnue
check erreur "Lancez la commande avec --help pour voir ses options." "$moranda" --inconnue
check erreur "Erreur : Valeur refusée pour --port." "$moranda" --port abc
check erreur "Erreur : Valeur refusée pour --port." "$moranda" serve --port 70000
check erreur "Erreur : Valeur manquante pour --data-dir." "$moranda" store-info --data-dir
check 0 "Utilisation : " "$server" --help
check 0 "Affiche cette aide et quitte" "$server" school add --help
check erreur "Erreur : Indiquez une sous-commande." "$server"
check erreur "Erreur : Option obligatoire manquante : --name." "$server" school add --data-dir /nonexistent
check 0 "Affiche cette aide et quitte" "$bench" --help
check erreur "Erreur : Argument non reconnu : --vite" "$bench" store --vite

[ "$failures" -eq 0 ] || { echo "$failures cas en échec"; exit 1; }
