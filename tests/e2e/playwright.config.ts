import { defineConfig } from '@playwright/test';

// Browser tests run Debian's chromium against the real `moranda serve`, one server per test.
export default defineConfig({
  testDir: '.',
  timeout: 60_000,
  workers: 2,
  // A test that passes only on its second run is reported as flaky, to be looked into, not hidden.
  retries: 1,
  reporter: [['list']],
  use: {
    locale: 'fr-FR',
    timezoneId: 'Africa/Conakry',
    launchOptions: {
      executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
        '--disable-component-update', '--no-first-run'],
    },
  },
});
